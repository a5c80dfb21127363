// The applications-and-drivers rules builder: its configuration files, the archive limits on the
// recovery partition, the walks of the item folders (by their descriptions or the database) and
// the rules with the split check.
//
// Sections: helpers; life; install folder and paths; archive limits; rules; walks; items; split check.
#include "splitter/adrrules/adrrulesgen.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "splitter/adrrules/texts.h"
#include "splitter/rpmgmt.h"
#include "splitter/trace.h"
#include "win/com.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/registry.h"
#include "win/text.h"

namespace zvadr {

namespace splitlog = zvfilecopier::splitlog;

namespace {

// EnterFolder refuses a folder once 64 are open on m_walk, which bounds the recursion of both
// ParseLocation and DirSize.
constexpr std::size_t kDepthLimit = 64;
// CopyField with MAX_PATH keeps at most 259 characters, so longer paths are left out here rather
// than cut short.
constexpr std::size_t kRuleChars = MAX_PATH - 1;  // a rule's path field with its terminator
// Dividing by this turns bytes into whole MB, dropping any remainder.
constexpr LONGLONG kBytesPerMB = 1048576;

// A BSTR's text, or false for a null one.
bool TakeText(BSTR text, std::u16string& out) {
  // A non-null BSTR is freed here, so the caller must not free it again; SysStringLen keeps any
  // embedded zero characters.
  if (!text) return false;
  out.assign(text, SysStringLen(text));
  SysFreeString(text);
  return true;
}

// Releases the node when it goes out of scope, so every early return or break after a GetNode
// frees it.
struct NodeHolder {
  zvlib::IZVXmlNode* node = nullptr;
  ~NodeHolder() {
    if (node) node->Release();
  }
};

// An empty string becomes a lone backslash.
std::u16string WithSlash(std::u16string s) {
  if (s.empty() || s.back() != u'\\') s += u'\\';
  return s;
}

// Every occurrence of the text's first two characters (the drive letter and colon) removed.
std::u16string WithoutDrive(const std::u16string& s) {
  // For "D:\Apps\X\" the result is "\Apps\X\"; a text shorter than two characters is returned
  // unchanged.
  if (s.size() < 2) return s;
  CZVString t(s);
  t.Replace(s.substr(0, 2).c_str(), u"");
  return t;
}

// Skipping "." and ".." keeps the walks from re-entering the same folder or its parent.
bool IsFolderEntry(const WIN32_FIND_DATAW& fd) {
  if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  const std::u16string_view name(fd.cFileName);
  return name != u"." && name != u"..";
}

// Names of the sub-folders of `folder`, in the order the system lists them.
std::vector<std::u16string> SubFolders(const std::u16string& folder) {
  // An empty list when the folder cannot be listed.
  std::vector<std::u16string> out;
  WIN32_FIND_DATAW fd{};
  HANDLE find = FindFirstFileW((WithSlash(folder) + u"*.*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    if (IsFolderEntry(fd)) out.emplace_back(fd.cFileName);
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  return out;
}

// Copies at most size - 1 characters and always terminates, so size must be at least 1.
void CopyField(WCHAR* field, std::size_t size, const std::u16string& text) {
  const std::size_t n = std::min(text.size(), size - 1);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), field);
  field[n] = 0;
}

// Every rule built here has the same AllTogether and Action; only the id, the two paths and the
// location differ.
zvfilecopier::ZVModuleRule MakeRule(LONG id, const std::u16string& source, const std::u16string& target, LONG location) {
  zvfilecopier::ZVModuleRule r{};
  r.AllTogether = 0;
  r.Action = 1;
  r.RuleID = id;
  CopyField(r.SourcePath, MAX_PATH, source);
  CopyField(r.TargetPath, MAX_PATH, target);
  r.Location = location;
  return r;
}

}  // namespace

// ---- life

iADRRulesGen* GetADRRulesGenInterface() {
  splitlog::Info(texts::kGetInterface);
  // nullptr when allocation fails; otherwise the caller owns the object.
  return new (std::nothrow) ADRRulesGen();
}

ADRRulesGen::ADRRulesGen() {
  // When the factory fails, m_pXml stays null and GetADRRules returns 0 before any loading.
  m_pXml = zvlib::CreateXmlInterface(zvlib::ZV_XML_LIBXML);
  if (!m_pXml) splitlog::Error(texts::kNoXmlFactory);
}

ADRRulesGen::~ADRRulesGen() {
  if (m_pXml) m_pXml->Release();
  m_DBManager.Close();
  m_vtApps.clear();
  m_vtDrivers.clear();
  m_vtUtils.clear();
}

HRESULT ADRRulesGen::SetADRPath(LPCWSTR lpszPath) {
  // An unset or missing path is cleared, so GetADRRules falls back to the install folder from the
  // registry.
  if (lpszPath && PathFileExistsW(lpszPath)) {
    m_strADRPath = lpszPath;
    return S_OK;
  }
  m_strADRPath.clear();
  return E_FAIL;
}

// A path set here takes precedence over the registry in GetQmoInstallPath.
void ADRRulesGen::SetQmoInstallPath(std::u16string& strPath) { m_strInstallPath = strPath; }

// ---- install folder and paths

void ADRRulesGen::GetQmoInstallPath(CZVString& strPath) {
  // The override comes first; otherwise the first of kInstallKeys that opens is used; on any
  // failure strPath is left empty.
  strPath.clear();
  if (!m_strInstallPath.empty()) {
    strPath = m_strInstallPath;
    return;
  }
  HKEY key = nullptr;
  for (const WCHAR* name : texts::kInstallKeys)
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) == ERROR_SUCCESS) break;
  if (!key) {
    splitlog::Error(texts::kCannotOpenKey, 0);
    return;
  }
  // Any type is taken as text; the buffer keeps room for a terminator whatever the value holds.
  BYTE data[1024 + sizeof(WCHAR)] = {};
  // Asking for at most 1024 bytes leaves the buffer's last WCHAR zero.
  DWORD size = 1024, type = 0;
  const LONG r = RegQueryValueExW(key, texts::kInstallPathValue, nullptr, &type, data, &size);
  if (r == ERROR_SUCCESS) {
    // The length comes from the byte count; a 4-character path stored with its terminator reports
    // 10 bytes, which gives 5 characters before the cut below.
    std::u16string text(reinterpret_cast<const WCHAR*>(data), std::min<DWORD>(size, 1024) / sizeof(WCHAR));
    // Cutting at the first zero drops the terminator and any strings after it in a multi-string
    // value.
    if (const std::size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
    strPath = text + u"\\";
  } else {
    splitlog::Variable(u"err", static_cast<long long>(r));
    splitlog::Error(texts::kCannotReadValue, texts::kInstallPathValue, static_cast<int>(reinterpret_cast<std::uintptr_t>(key)));
  }
  RegCloseKey(key);
}

// The first two characters of the running executable's path, such as "D:" from "D:\bin\tool.exe";
// the XML paths are joined onto it.
std::u16string ADRRulesGen::HostDrive() const {
  WCHAR module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  return std::u16string(module, std::min<std::size_t>(2, std::char_traits<char16_t>::length(module)));
}

// Reads from whatever document m_pXml last loaded, so it must follow the matching LoadFile; false
// when the node is missing or has no text.
bool ADRRulesGen::NodeText(const std::u16string& path, std::u16string& text) {
  NodeHolder n;
  if (FAILED(m_pXml->GetNode(path.c_str(), &n.node)) || !n.node) return false;
  return TakeText(n.node->GetText(), text);
}

// The archive limits are read first because they load their own file into m_pXml; the ADR config
// loaded afterwards is the one the node lookups below read.
void ADRRulesGen::InitializePaths() {
  BuildArchiveLimitPaths();
  const std::u16string file = m_strADRPath + texts::kAdrConfigName;
  splitlog::Info(texts::kAdrConfigPath, file);
  if (FAILED(m_pXml->LoadFile(file.c_str()))) {
    splitlog::Error(texts::kAdrConfigUnreadable);
    return;
  }
  NodeHolder global;
  if (FAILED(m_pXml->GetNode(texts::kGlobalNode, &global.node)) || !global.node) return;
  const std::u16string drive = HostDrive();
  struct {
    const WCHAR* attribute;
    CZVString* field;
    const WCHAR* missing;
  } paths[] = {{texts::kDbPathAttribute, &m_strDBPath, texts::kNoDbPath},
               {texts::kDriversPathAttribute, &m_strDriversPath, texts::kNoDriversPath},
               {texts::kApplicationsPathAttribute, &m_strApplicationsPath, texts::kNoApplicationsPath}};
  for (const auto& p : paths) {
    zvlib::IZVXmlAttribute* attribute = nullptr;
    if (FAILED(global.node->GetAttribute(p.attribute, &attribute)) || !attribute) {
      // A missing attribute clears the field, but an attribute with null text leaves the field as
      // it was.
      p.field->clear();
      splitlog::Error(p.missing);
      continue;
    }
    std::u16string value;
    // The attribute holds a path without a drive: "\ADR\DB" on drive "D:" becomes "D:\ADR\DB".
    if (TakeText(attribute->GetStringValue(), value)) *p.field = drive + value;
    attribute->Release();
  }
}

// ---- archive limits

BOOL ADRRulesGen::GetValue(zvlib::IZVXmlNode* pNode, DWORD& dwValue) {
  // FALSE only for a null node or null text; unparsable text still succeeds as 0.
  std::u16string text;
  if (!pNode || !TakeText(pNode->GetText(), text)) return FALSE;
  // As the runtime's base-10 conversion reads it: blanks before the number and a sign are allowed,
  // an out-of-range number saturates, and a text without digits counts as 0.
  dwValue = static_cast<DWORD>(wcstoul16(text.c_str(), nullptr, 10));
  return TRUE;
}

void ADRRulesGen::BuildArchiveLimitPaths() {
  // The list is cleared first, so with no mount or no mount point it stays empty and
  // IsArchiveLimitOK accepts every item.
  m_vtArchiveLimitPaths.clear();
  CRPMgmt rp;
  std::u16string file;
  if (FAILED(rp.Mount(-1))) {
    splitlog::Info(texts::kMountFailed);
  } else {
    std::u16string root;
    rp.GetMountPoint(root);
    if (root.empty()) {
      splitlog::Info(texts::kNoMountPoint);
    } else {
      if (root.back() == u'\\') root.pop_back();
      file = root + texts::kAdrInfosName;
    }
  }
  splitlog::Info(texts::kAdrInfosPath, file);
  if (!file.empty()) ReadArchiveLimits(file.c_str());
  // A letter this mount mapped goes again with `rp`; a partition shown already stays.
  rp.Unmount(false);
}

void ADRRulesGen::ReadArchiveLimits(LPCWSTR lpszFile) {
  if (FAILED(m_pXml->LoadFile(lpszFile))) return;
  // Items are numbered from 1, and the first missing item node ends the walk; an item whose limit
  // or count cannot be read is skipped, and the walk goes on.
  for (int i = 1;; ++i) {
    CZVString item, limitPath, countPath, pathPath;
    item.Format(texts::kAppDrvNode, i);
    NodeHolder node;
    if (FAILED(m_pXml->GetNode(item.c_str(), &node.node)) || !node.node) break;
    limitPath.Format(texts::kArchiveLimitNode, i);
    countPath.Format(texts::kArchiveCountNode, i);
    pathPath.Format(texts::kArchivePathNode, i);
    NodeHolder limitNode, countNode;
    DWORD limit = 0, count = 0;
    if (FAILED(m_pXml->GetNode(limitPath.c_str(), &limitNode.node)) ||
        FAILED(m_pXml->GetNode(countPath.c_str(), &countNode.node)) || !GetValue(countNode.node, count) ||
        !GetValue(limitNode.node, limit))
      continue;
    std::u16string desc;
    // A limit of 0 means unlimited; with limit 3, a count of 3 records the Desc path and refuses
    // the item, while a count of 2 lets it through.
    if (limit != 0 && count >= limit && NodeText(pathPath, desc)) m_vtArchiveLimitPaths.emplace_back(desc);
  }
}

// The match is case-insensitive and covers the whole Desc path; a null path is compared as empty.
BOOL ADRRulesGen::IsArchiveLimitOK(LPCWSTR lpszDescPath) {
  const std::u16string desc = lpszDescPath ? lpszDescPath : u"";
  for (const CZVString& p : m_vtArchiveLimitPaths)
    if (zvplatform::EqualsNoCase(p, desc)) {
      splitlog::Info(texts::kArchiveLimitReached, desc);
      return FALSE;
    }
  return TRUE;
}

// ---- rules

LONGLONG ADRRulesGen::GetADRRules(RuleVector& vtRules) {
  // Reset before any early return, so a failed call reports 0.
  m_iBiggerItem = 0;
  if (!m_pXml) {
    splitlog::Error(texts::kNoXml);
    return 0;
  }
  if (m_strADRPath.empty()) {
    CZVString install;
    GetQmoInstallPath(install);
    if (install.empty()) {
      splitlog::Error(texts::kNoAdrPath);
      return 0;
    }
    // The derived path is kept in m_strADRPath, so later calls skip the registry.
    m_strADRPath = WithSlash(install) + texts::kComponentsFolder;
  }
  splitlog::Info(texts::kAdrPath, m_strADRPath);
  m_nDBItems = 0;
  InitializePaths();
  // On the early returns above, vtRules is left as the caller passed it.
  vtRules.clear();

  const std::u16string appDrv = m_strADRPath + texts::kZVAppDrvName;
  splitlog::Info(texts::kZVAppDrvPath, appDrv);
  // A ZVAppDrv.xml that cannot be loaded switches to database mode.
  if (FAILED(m_pXml->LoadFile(appDrv.c_str()))) {
    // Database mode: the items come from the database alone.
    if (!m_strDBPath.empty() && m_DBManager.OpenFile(m_strDBPath.c_str())) {
      m_vtApps.clear();
      m_vtDrivers.clear();
      m_vtUtils.clear();
      ParseAppLocationWithDB(m_strApplicationsPath.c_str());
      ParseDrvLocationWithDB(m_strDriversPath.c_str());
      // Apps, then utils, then drivers: the same order ItemAt uses, so the rules and
      // FindFirstPath/FindNextPath list the items alike.
      CreateRules(vtRules, m_vtApps);
      CreateRules(vtRules, m_vtUtils);
      CreateRules(vtRules, m_vtDrivers);
      AddRuleDB(vtRules);
    } else {
      splitlog::Error(texts::kNoAppDrvNoDb, m_strDBPath);
    }
    // The size in bytes of the largest item; 0 when no item was found.
    return m_iBiggerItem;
  }

  // XML mode: the locations of "ZVAppDrv.xml", each item described by its "Desc.xml" or found in
  // the database.
  const std::u16string drive = HostDrive();
  {
    NodeHolder db;
    // A DbPath node replaces the path from the config; null text or a file that does not exist
    // clears it, and without the node the config's path stays.
    if (SUCCEEDED(m_pXml->GetNode(texts::kDbPathNode, &db.node)) && db.node) {
      std::u16string text;
      const bool read = TakeText(db.node->GetText(), text);
      m_strDBPath = read ? drive + text : std::u16string();
      if (!m_strDBPath.empty() && !PathFileExistsW(m_strDBPath.c_str())) m_strDBPath.clear();
    }
  }
  // The result decides whether ParseLocation looks up folders in the database.
  m_bDBOpen = m_DBManager.OpenFile(m_strDBPath.c_str());
  m_vtLocations.clear();
  // Locations are numbered from 1 and end at the first missing node; a location that does not
  // exist on disk is dropped.
  for (int i = 1;; ++i) {
    CZVString path;
    path.Format(texts::kLocationNode, i);
    NodeHolder n;
    if (FAILED(m_pXml->GetNode(path.c_str(), &n.node)) || !n.node) break;
    std::u16string text;
    if (!TakeText(n.node->GetText(), text)) continue;
    const std::u16string location = drive + text;
    if (PathFileExistsW(location.c_str())) m_vtLocations.emplace_back(location);
  }
  m_vtApps.clear();
  m_vtDrivers.clear();
  m_vtUtils.clear();
  for (const CZVString& location : m_vtLocations) ParseLocation(location.c_str());
  CreateRules(vtRules, m_vtApps);
  CreateRules(vtRules, m_vtUtils);
  CreateRules(vtRules, m_vtDrivers);
  // In XML mode the database rule is added only when some item actually came from the database.
  if (m_nDBItems != 0) AddRuleDB(vtRules);
  if (m_bDBOpen) m_DBManager.Close();
  return m_iBiggerItem;
}

void ADRRulesGen::CreateRules(RuleVector& vtRules, const AppDrvVector& vtItems) {
  // Ids restart at 0 for each list, so with two apps and one util the ids run 0, 1, 0.
  LONG id = 0;
  for (const AppDrv& item : vtItems) {
    const std::u16string source = WithSlash(item.Path);
    // The source keeps its drive and the target drops it: "D:\Apps\X\" gives "\Apps\X\".
    vtRules.push_back(MakeRule(id++, source, WithoutDrive(source), zvfilecopier::ZVLOC_ANY));
    if (item.Size > m_iBiggerItem) m_iBiggerItem = item.Size;
  }
}

// For a database at "D:\ADR\items.db" the folder is "D:\ADR" and the target "\ADR\"; a path with
// no backslash keeps the whole path as its folder.
void ADRRulesGen::AddRuleDB(RuleVector& vtRules) {
  std::u16string folder = m_strDBPath;
  if (!PathIsDirectoryW(folder.c_str())) {
    const std::size_t cut = folder.rfind(u'\\');
    if (cut != std::u16string::npos) folder.resize(cut);
  }
  const std::u16string target = WithoutDrive(WithSlash(folder));
  // A path longer than a rule's field would be cut into another path: the rule is left out.
  if (m_strDBPath.size() > kRuleChars || target.size() > kRuleChars) {
    splitlog::Warning(texts::kPathTooLong, u"AddRuleDB", m_strDBPath);
    return;
  }
  // The database rule alone uses ZVLOC_ALL, the only location IsSplitPossibleWith adds up.
  vtRules.push_back(MakeRule(9999, m_strDBPath, target, zvfilecopier::ZVLOC_ALL));
}

// ---- walks

bool ADRRulesGen::EnterFolder(const WCHAR* walk, const std::u16string& folder) {
  // Every true return pushes onto m_walk and must be matched by one LeaveFolder.
  if (m_walk.size() >= kDepthLimit) {
    splitlog::Warning(texts::kWalkTooDeep, walk, folder);
    return false;
  }
  FolderId id;
  HANDLE h = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info)) {
      // The volume serial and file index identify the folder whatever path reaches it, so a link
      // back to a folder still open is seen as a cycle.
      id = FolderId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, true};
    }
    CloseHandle(h);
  }
  for (const FolderId& open : m_walk)
    if (open == id) {
      splitlog::Warning(texts::kWalkCycle, walk, folder);
      return false;
    }
  m_walk.push_back(id);
  return true;
}

// For each sub-folder it takes a Desc.xml if one exists, else a database match under the drivers
// or applications root, and otherwise descends into it.
void ADRRulesGen::ParseLocation(LPCWSTR lpszFolder) {
  const std::u16string folder = lpszFolder ? lpszFolder : u"";
  if (!EnterFolder(u"ParseLocation", folder)) return;
  const std::u16string pattern = WithSlash(folder) + u"*.*";
  for (const std::u16string& name : SubFolders(folder)) {
    CZVString desc;
    desc.Format(texts::kDescFormat, folder, name);
    if (PathFileExistsW(desc.c_str())) {
      // A Desc.xml ends the handling of that sub-folder even when its archive limit refuses it;
      // the sub-folder is not descended into.
      if (IsArchiveLimitOK(desc.c_str())) AddItemByXML(desc.c_str());
      continue;
    }
    if (m_bDBOpen) {
      CZVString description;
      // Compares case-insensitively the start of the folder's "\*.*" pattern with a root; the
      // drivers root is tried first, so a folder under both counts as a driver.
      auto underRoot = [&](const CZVString& root) {
        return pattern.size() >= root.size() && zvplatform::EqualsNoCase(std::u16string_view(pattern).substr(0, root.size()), root);
      };
      if (underRoot(m_strDriversPath)) {
        if (SUCCEEDED(GetDescription(name.c_str(), description))) {
          AddDrvByDB(folder.c_str(), name.c_str());
          continue;
        }
      } else if (underRoot(m_strApplicationsPath)) {
        if (SUCCEEDED(GetDescription(name.c_str(), description))) {
          AddAppByDB(folder.c_str(), name.c_str());
          continue;
        }
      }
    }
    ParseLocation((folder + u"\\" + name).c_str());
  }
  // Matches the EnterFolder at the top; it is skipped only when EnterFolder refused.
  LeaveFolder();
}

// Only the direct sub-folders of the root are looked up; none are descended into.
void ADRRulesGen::ParseAppLocationWithDB(LPCWSTR lpszRoot) {
  const std::u16string root = lpszRoot ? lpszRoot : u"";
  for (const std::u16string& name : SubFolders(root)) {
    CZVString description;
    if (SUCCEEDED(GetDescription(name.c_str(), description))) AddAppByDB(root.c_str(), name.c_str());
  }
}

// Drivers sit two levels down: category folders, and in each of them the item folders.
void ADRRulesGen::ParseDrvLocationWithDB(LPCWSTR lpszRoot) {
  const std::u16string root = lpszRoot ? lpszRoot : u"";
  for (const std::u16string& category : SubFolders(root)) ParseDrvCategories((WithSlash(root) + category).c_str());
}

void ADRRulesGen::ParseDrvCategories(LPCWSTR lpszCategory) {
  const std::u16string category = lpszCategory ? lpszCategory : u"";
  for (const std::u16string& name : SubFolders(category)) {
    CZVString description;
    if (SUCCEEDED(GetDescription(name.c_str(), description))) AddDrvByDB(category.c_str(), name.c_str());
  }
}

// The folder name is the lookup key; callers test only the result, not the description text.
HRESULT ADRRulesGen::GetDescription(LPCWSTR lpszRelID, CZVString& strDescription) {
  const std::u16string relId = lpszRelID ? lpszRelID : u"";
  // The driver takes no bound values and cannot escape a quote: a name that could end the
  // literal or hide in it is never put into the statement.
  for (WCHAR c : relId)
    if (c == u'\'' || c < 0x20 || c == 0x7F) {
      splitlog::Warning(texts::kNameNotQueried, relId);
      strDescription.clear();
      return E_FAIL;
    }
  CZVString sql;
  sql.Format(texts::kQuery, relId);
  if (!m_DBManager.ExecuteSQL(sql.c_str()) || !m_DBManager.GetRecordset()) {
    strDescription.clear();
    return E_FAIL;
  }
  // The text of column 6 of the current record is the description.
  m_DBManager.GetRecordset()->GetColumnText(6, strDescription);
  return S_OK;
}

// ---- items

void ADRRulesGen::AddItem(AppDrvVector& list, const std::u16string& folder, const WCHAR* caller) {
  // Trailing backslashes are trimmed, but never below three characters, so "D:\" stays a root;
  // "D:\Apps\X\" becomes "D:\Apps\X".
  std::u16string path = folder;
  while (path.size() > 3 && path.back() == u'\\') path.pop_back();
  // The rule names the folder with a backslash: both must fit in a rule's field.
  if (WithSlash(path).size() > kRuleChars) {
    splitlog::Warning(texts::kPathTooLong, caller, path);
    return;
  }
  AppDrv item{};
  // The item's field holds MAX_PATH + 1 characters, and the check above ensures the whole path
  // fits.
  CopyField(item.Path, MAX_PATH + 1, path);
  item.Size = 0;
  // DirSize adds the bytes of every file below the folder to Size.
  DirSize(item.Path, item.Size);
  list.push_back(item);
}

// Loading the Desc replaces m_pXml's document; a Type other than APP, DRV or UTIL adds nothing.
void ADRRulesGen::AddItemByXML(LPCWSTR lpszDescPath) {
  const std::u16string desc = lpszDescPath ? lpszDescPath : u"";
  if (FAILED(m_pXml->LoadFile(desc.c_str()))) return;
  std::u16string type;
  if (!NodeText(texts::kTypeNode, type)) return;
  const std::size_t cut = desc.rfind(u'\\');
  const std::u16string folder = cut == std::u16string::npos ? desc : desc.substr(0, cut);
  AppDrvVector* list = zvplatform::EqualsNoCase(type, u"APP")    ? &m_vtApps
                       : zvplatform::EqualsNoCase(type, u"DRV")  ? &m_vtDrivers
                       : zvplatform::EqualsNoCase(type, u"UTIL") ? &m_vtUtils
                                                                 : nullptr;
  if (list) AddItem(*list, folder, u"AddItemByXML");
}

void ADRRulesGen::AddAppByDB(LPCWSTR lpszFolder, LPCWSTR lpszName) {
  const std::size_t before = m_vtApps.size();
  AddItem(m_vtApps, WithSlash(WithSlash(lpszFolder ? lpszFolder : u"") + (lpszName ? lpszName : u"")), u"AddAppByDB");
  // Counted only when AddItem really added the item, not when its path was too long.
  if (m_vtApps.size() != before) ++m_nDBItems;
}

void ADRRulesGen::AddDrvByDB(LPCWSTR lpszFolder, LPCWSTR lpszName) {
  const std::size_t before = m_vtDrivers.size();
  AddItem(m_vtDrivers, WithSlash(WithSlash(lpszFolder ? lpszFolder : u"") + (lpszName ? lpszName : u"")),
          u"AddDrvByDB");
  if (m_vtDrivers.size() != before) ++m_nDBItems;
}

// Adds to llSize without resetting it, so callers start it at 0 or add to a running total.
void ADRRulesGen::DirSize(LPCWSTR lpszPath, LONGLONG& llSize) {
  if (!lpszPath) {
    splitlog::Error(texts::kDirSizeNull);
    return;
  }
  const std::u16string base = WithSlash(lpszPath);
  if (!EnterFolder(u"DirSize", base)) return;
  WIN32_FIND_DATAW fd{};
  HANDLE find = FindFirstFileW((base + u"*.*").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (IsFolderEntry(fd))
        DirSize((base + fd.cFileName + u"\\").c_str(), llSize);
      else if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        llSize += static_cast<LONGLONG>((static_cast<ULONGLONG>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  LeaveFolder();
}

// A flat index over apps, utils and drivers: with two apps and one util, index 2 is the util and
// index 3 the first driver.
const AppDrv* ADRRulesGen::ItemAt(DWORD index) const {
  for (const AppDrvVector* list : {&m_vtApps, &m_vtUtils, &m_vtDrivers}) {
    if (index < list->size()) return &(*list)[index];
    index -= static_cast<DWORD>(list->size());
  }
  return nullptr;
}

// The returned pointer points into the item lists and stays valid only until they change; an empty
// string means there are no items.
LPCWSTR ADRRulesGen::FindFirstPath() {
  m_nPathCursor = 0;
  const AppDrv* item = ItemAt(0);
  if (!item) return u"";
  m_nPathCursor = 1;
  return item->Path;
}

// Past the last item it returns an empty string and leaves the cursor where it is.
LPCWSTR ADRRulesGen::FindNextPath() {
  const AppDrv* item = ItemAt(m_nPathCursor);
  if (!item) return u"";
  ++m_nPathCursor;
  return item->Path;
}

// ---- split check

BOOL ADRRulesGen::IsSplitPossibleWith(RuleVector& vtRules, DWORD dwSplitSize) {
  // Only ZVLOC_ALL rules are summed, and the largest item is added on top.
  splitlog::Info(texts::kSplitPossibleEntry, static_cast<int>(vtRules.size()), dwSplitSize);
  LONGLONG all = 0;
  for (const zvfilecopier::ZVModuleRule& rule : vtRules) {
    if (rule.Location != zvfilecopier::ZVLOC_ALL) continue;
    std::u16string path(rule.SourcePath, std::find(rule.SourcePath, rule.SourcePath + MAX_PATH, u'\0'));
    // A "*.*" source is measured as the folder that holds it.
    if (path.find(u"*.*") != std::u16string::npos) {
      const std::size_t cut = path.rfind(u'\\');
      if (cut != std::u16string::npos) path.resize(cut);
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A path that cannot be found is skipped and adds nothing.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      DirSize(path.c_str(), all);
    else
      all += static_cast<LONGLONG>((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  }
  // 300 MB of ZVLOC_ALL data plus a largest item of 150 MB gives 450, which passes a split size of
  // 500; partial MB are dropped, so 499.9 counts as 499.
  const LONGLONG mb = (all + m_iBiggerItem) / kBytesPerMB;
  if (mb < static_cast<LONGLONG>(dwSplitSize)) {
    splitlog::Info(texts::kSplitPossible, all, m_iBiggerItem, static_cast<int>(mb), dwSplitSize);
    return TRUE;
  }
  splitlog::Info(texts::kSplitNotPossible, dwSplitSize, static_cast<int>(mb));
  return FALSE;
}

}  // namespace zvadr
