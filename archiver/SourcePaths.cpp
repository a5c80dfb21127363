// Where the sources go on the media: the client's source lists and the recovery partition's folders.
#include "archiver/SourcePaths.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include "archiver/engtexts.h"
#include "filecopier/FCUtils.h"
#include "foundation/ZVLog.h"
#include "foundation/ZVSystem.h"
#include "foundation/ZVXmlInterface.h"
#include "win/com.h"
#include "win/files.h"
#include "win/text.h"

namespace ZrvGenericArchiver {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

constexpr HRESULT kListNotLoaded = static_cast<HRESULT>(0x800401A7);
constexpr HRESULT kNoFactoryElement = static_cast<HRESULT>(0x800401A8);
constexpr HRESULT kListTargetLeavesMedia = static_cast<HRESULT>(0x800401B8);
constexpr HRESULT kListUsesEntity = static_cast<HRESULT>(0x800401B9);

struct NodeRelease {
  void operator()(zvlib::IZVXmlNode* node) const { node->Release(); }
};
using NodePtr = std::unique_ptr<zvlib::IZVXmlNode, NodeRelease>;
struct XmlRelease {
  void operator()(zvlib::IZVXml* xml) const { xml->Release(); }
};

// A text of the document, freed after use.
wstring16 TakeText(BSTR text) {
  wstring16 out = text ? wstring16(text) : wstring16();
  SysFreeString(text);
  return out;
}

NodePtr FirstChild(zvlib::IZVXmlNode& node) {
  zvlib::IZVXmlNode* child = nullptr;
  if (FAILED(node.GetFirstChild(&child))) return nullptr;
  return NodePtr(child);
}
NodePtr NextChild(zvlib::IZVXmlNode& node) {
  zvlib::IZVXmlNode* child = nullptr;
  if (FAILED(node.GetNextChild(&child))) return nullptr;
  return NodePtr(child);
}

// "Location" texts, exact case.
struct PlacementName {
  const WCHAR* name;
  LONGLONG placement;
};
constexpr PlacementName kPlacements[] = {{u"First", 1}, {u"Last", 2},     {u"All", 3},
                                         {u"Any", 4},   {u"NotFirst", 5}, {u"NotLast", 6}};
constexpr LONGLONG kDefaultPlacement = 4;  // Any

wstring16 SourceOfFullPath(wstring16 text) {
  constexpr std::u16string_view kAllFiles = u"\\*.*";
  // An erase may join the text before it with what follows into a new "\*.*" ("\*.\*.**"): look
  // again from where such a one could start.
  for (std::size_t at = text.find(kAllFiles); at != wstring16::npos;
       at = text.find(kAllFiles, at >= kAllFiles.size() - 1 ? at - (kAllFiles.size() - 1) : 0))
    text.erase(at, kAllFiles.size());
  // A bare drive ("E:") names its root.
  if (text.size() < 3) text += u'\\';
  return text;
}

wstring16 FolderOfTargetPath(wstring16 text) {
  if (!text.empty() && text.back() == u'\\') text.pop_back();
  return text.empty() ? wstring16(u"\\") : text;
}

// The entry of one "FILE" element; the source and folder carry over from the element before.
void ReadFileElement(zvlib::IZVXmlNode& file, wstring16& ioSource, wstring16& ioTarget, LONGLONG& outPlacement) {
  outPlacement = kDefaultPlacement;
  for (NodePtr child = FirstChild(file); child; child = NextChild(file)) {
    const wstring16 name = TakeText(child->GetName());
    const wstring16 text = TakeText(child->GetText());
    if (!name.empty()) Log().Info(engtexts::kListGetName, name);
    if (!text.empty()) Log().Info(engtexts::kListGetText, text);
    if (name == engtexts::kListFullPath) {
      Log().Info(engtexts::kListFullPath);
      ioSource = SourceOfFullPath(text);
    } else if (name == engtexts::kListTargetPath) {
      Log().Info(engtexts::kListTargetPath);
      ioTarget = FolderOfTargetPath(text);
    } else if (name == engtexts::kListLocation) {
      Log().Info(engtexts::kListLocation);
      for (const PlacementName& p : kPlacements)
        if (text == p.name) outPlacement = p.placement;
    } else {
      Log().Warning(engtexts::kListUnknownNode, name);
    }
  }
}

// The first entity reference of a document's serialised text other than the five of XML and
// character references ("" when none). The text of an element holding one is read only up to it
// (or, for an entity the parser does not load, not at all), so such a list never reads as meant.
// Comments, processing instructions and CDATA sections hold no references.
wstring16 FirstEntityReference(std::u16string_view xml) {
  constexpr std::u16string_view kPredefined[] = {u"amp", u"lt", u"gt", u"quot", u"apos"};
  constexpr std::pair<std::u16string_view, std::u16string_view> kInert[] = {
      {u"<!--", u"-->"}, {u"<![CDATA[", u"]]>"}, {u"<?", u"?>"}};
  for (std::size_t at = 0; at < xml.size(); ++at) {
    bool skipped = false;
    for (const auto& [open, close] : kInert) {
      if (xml.substr(at, open.size()) != open) continue;
      const std::size_t end = xml.find(close, at + open.size());
      if (end == std::u16string_view::npos) return {};
      at = end + close.size() - 1;
      skipped = true;
      break;
    }
    if (skipped || xml[at] != u'&') continue;
    const std::size_t end = xml.find(u';', at);
    const std::u16string_view name = xml.substr(at + 1, end == std::u16string_view::npos ? 0 : end - at - 1);
    if (name.empty() || name[0] == u'#' || std::find(std::begin(kPredefined), std::end(kPredefined), name) != std::end(kPredefined))
      continue;
    return wstring16(name);
  }
  return {};
}

// Replaces the first occurrence of `inWhat`, compared without regard to case.
void ReplaceFirstNoCase(wstring16& ioText, std::u16string_view inWhat, std::u16string_view inBy) {
  if (inWhat.empty()) return;
  const std::size_t at = zvplatform::ToUpper(ioText).find(zvplatform::ToUpper(inWhat));
  if (at != wstring16::npos) ioText.replace(at, inWhat.size(), inBy);
}

}  // namespace

void CollapseDoubledBackslashes(wstring16& ioPath) {
  for (std::size_t at = ioPath.find(u"\\\\"); at != wstring16::npos; at = ioPath.find(u"\\\\", at + 1))
    ioPath.replace(at, 2, u"\\");
}

bool BuildRPTargetPath(const wstring16& inEntry, const wstring16& inLocation, wstring16& outTarget) {
  wstring16 text = inEntry;
  while (!text.empty() && text.back() == u'\\') text.pop_back();
  if (!PathIsDirectoryW(inEntry.c_str())) {
    const std::size_t slash = text.find_last_of(u'\\');
    text = slash == wstring16::npos ? wstring16() : text.substr(0, slash);
    if (text.size() == 2) text += u'\\';
  }
  ReplaceFirstNoCase(text, inLocation, u"\\");
  CollapseDoubledBackslashes(text);
  ReplaceFirstNoCase(text, engtexts::kWinRE, engtexts::kWindowsRE);
  if (zvfilecopier::FCUtils::IsXP() && zvlib::CZVPE().IsWinPE(TRUE)) ReplaceFirstNoCase(text, engtexts::kI386, engtexts::kMiniNT);
  outTarget = text;
  return true;
}

namespace {

// NUL, CON, AUX, PRN, COM1 to COM9 and LPT1 to LPT9 name a device in every folder, whatever
// extension follows and with blanks before it ("nul .txt").
bool IsDeviceName(std::u16string_view inPart) {
  std::u16string_view base = inPart.substr(0, inPart.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  const wstring16 upper = zvplatform::ToUpper(wstring16(base));
  if (upper == u"NUL" || upper == u"CON" || upper == u"AUX" || upper == u"PRN") return true;
  return upper.size() == 4 && (upper.starts_with(u"COM") || upper.starts_with(u"LPT")) && upper[3] >= u'1' &&
         upper[3] <= u'9';
}

}  // namespace

bool IsSafeMediaFolder(const wstring16& inFolder) {
  if (inFolder.find(u':') != wstring16::npos) return false;
  if (inFolder.size() >= 2 && (inFolder[0] == u'\\' || inFolder[0] == u'/') && (inFolder[1] == u'\\' || inFolder[1] == u'/'))
    return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = inFolder.find_first_of(u"\\/", start);
    const std::u16string_view part = std::u16string_view(inFolder).substr(start, end == wstring16::npos ? wstring16::npos : end - start);
    // Windows drops trailing dots and blanks of a component: "..." and ".. " climb as ".." does.
    const std::size_t kept = part.find_last_not_of(u". ");
    if (kept == std::u16string_view::npos && part.find(u"..") != std::u16string_view::npos) return false;
    if (IsDeviceName(part)) return false;
    if (end == wstring16::npos) return true;
    start = end + 1;
  }
}

HRESULT ReadClientSourceList(const wstring16& inPath, std::vector<ClientSourceEntry>& outEntries,
                             std::vector<ClientSourceEntry>* outRefused) {
  outEntries.clear();
  if (outRefused) outRefused->clear();
  std::unique_ptr<zvlib::IZVXml, XmlRelease> xml(zvlib::CreateXmlInterface(zvlib::ZV_XML_LIBXML));
  if (!xml || FAILED(xml->LoadFile(inPath.c_str()))) {
    xml.reset();
    Log().Error(engtexts::kCouldntLoadXml, inPath);
    return kListNotLoaded;
  }
  BSTR text = nullptr;
  if (SUCCEEDED(xml->GetXml(&text))) {
    const wstring16 entity = FirstEntityReference(TakeText(text));
    if (!entity.empty()) {
      Log().Error(engtexts::kListUsesEntity, inPath, entity);
      if (outRefused) outRefused->push_back({wstring16(), u"&" + entity + u";", 0});
      return kListUsesEntity;
    }
  }
  zvlib::IZVXmlNode* rootNode = nullptr;
  if (FAILED(xml->GetNode(engtexts::kListRoot, &rootNode)) || !rootNode) {
    xml.reset();
    Log().Error(engtexts::kNoFactoryNode);
    return kNoFactoryElement;
  }
  NodePtr root(rootNode);
  outEntries.reserve(static_cast<std::size_t>(std::max<LONG>(root->GetChildCount(), 0)));
  wstring16 source, target;
  int element = 0;
  bool refused = false;
  for (NodePtr child = FirstChild(*root); child; child = NextChild(*root)) {
    if (TakeText(child->GetName()) != engtexts::kListFile) continue;
    ++element;
    LONGLONG placement = kDefaultPlacement;
    ReadFileElement(*child, source, target, placement);
    // A list that would lose some of its sources is refused whole, as a list that cannot be read;
    // every such entry is named, so that one correction of the list is enough.
    if (!IsSafeMediaFolder(target)) {
      Log().Error(engtexts::kListTargetRefused, element, inPath, target, source);
      refused = true;
      if (outRefused) outRefused->push_back({source, target, placement});
      continue;
    }
    outEntries.push_back({source, target, placement});
  }
  if (refused) {
    outEntries.clear();
    return kListTargetLeavesMedia;
  }
  return S_OK;
}

}  // namespace ZrvGenericArchiver
