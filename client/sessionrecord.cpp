// The session's record beside the session database: written as a copy goes, read by a resume and
// a listing, removed with its session.
#include "client/sessionrecord.h"

#include "client/console.h"
#include "foundation/ZVIni.h"
#include "win/files.h"
#include "win/text.h"

namespace zvclient {

namespace {

std::u16string SessionRecordPath(const std::u16string& session) {
  return std::u16string(kDatabaseFolder) + u"\\" + session + u".zvclient";
}

// What a resume needs beyond the session database: the target and the disc size, an INI file
// beside the database.
constexpr char16_t kRecordSection[] = u"zvclient";

}  // namespace

bool WriteSessionRecord(const std::u16string& session, const CopyOptions& o) {
  zvlib::CZVIni ini;
  bool ok = ini.AddSection(kRecordSection) && ini.AddValue(kRecordSection, u"Target", o.target.c_str()) &&
            ini.AddValue(kRecordSection, u"Medium", zvplatform::Format(u"%u", o.mediumMB).c_str()) &&
            ini.AddValue(kRecordSection, u"Session", o.session.c_str()) &&
            (o.drive.empty() || ini.AddValue(kRecordSection, u"Drive", o.drive.c_str())) &&
            ini.AddValue(kRecordSection, u"Sources", zvplatform::Format(u"%u", unsigned(o.sources.size())).c_str());
  for (std::size_t i = 0; ok && i < o.sources.size(); ++i)
    ok = ini.AddValue(kRecordSection, zvplatform::Format(u"Source%u", unsigned(i + 1)).c_str(), o.sources[i].c_str());
  if (ok && !o.firstDisc.empty())
    ok = ini.AddValue(kRecordSection, u"Disc", zvplatform::Utf8ToUtf16(o.firstDisc).c_str()) &&
         ini.AddValue(kRecordSection, u"DiscSectors", zvplatform::Format(u"%llu", static_cast<unsigned long long>(o.firstDiscSectors)).c_str());
  for (const auto& [medium, identity] : o.written)
    ok = ok && ini.AddValue(kRecordSection, zvplatform::Format(u"Written%d", medium).c_str(),
                            zvplatform::Utf8ToUtf16(identity).c_str());
  for (const auto& [medium, name] : o.burnt)
    ok = ok && ini.AddValue(kRecordSection, zvplatform::Format(u"Burnt%d", medium).c_str(),
                            zvplatform::Utf8ToUtf16(name).c_str());
  return ok && ini.Save(SessionRecordPath(session).c_str());
}

bool ReadSessionRecord(const std::u16string& session, CopyOptions& o) {
  zvlib::CZVIni ini;
  int medium = 0;
  if (!ini.Load(SessionRecordPath(session).c_str()) || !ini.GetString(kRecordSection, u"Target", &o.target) ||
      !ini.GetNumber(kRecordSection, u"Medium", &medium) || medium <= 0)
    return false;
  o.mediumMB = static_cast<unsigned>(medium);
  ini.GetString(kRecordSection, u"Session", &o.session);
  ini.GetString(kRecordSection, u"Drive", &o.drive);
  int count = 0;
  ini.GetNumber(kRecordSection, u"Sources", &count);
  o.sources.clear();
  for (int i = 1; i <= count; ++i) {
    std::u16string source;
    if (ini.GetString(kRecordSection, zvplatform::Format(u"Source%d", i).c_str(), &source) && !source.empty())
      o.sources.push_back(source);
  }
  if (o.sources.size() != static_cast<std::size_t>(count)) o.sources.clear();
  std::u16string disc;
  int sectors = 0;
  if (ini.GetString(kRecordSection, u"Disc", &disc) && ini.GetNumber(kRecordSection, u"DiscSectors", &sectors) && sectors > 0) {
    o.firstDisc = U8(disc);
    o.firstDiscSectors = static_cast<std::uint64_t>(sectors);
  }
  // Media are written in their order: the first missing one ends the list.
  o.written.clear();
  for (int medium = 1;; ++medium) {
    std::u16string identity;
    if (!ini.GetString(kRecordSection, zvplatform::Format(u"Written%d", medium).c_str(), &identity) || identity.empty()) break;
    o.written[medium] = U8(identity);
  }
  // A medium whose every file was left off is never burnt: the names may skip a number.
  o.burnt.clear();
  constexpr int kMostMedia = 999;
  for (int medium = 1; medium <= kMostMedia; ++medium) {
    std::u16string name;
    if (ini.GetString(kRecordSection, zvplatform::Format(u"Burnt%d", medium).c_str(), &name) && !name.empty())
      o.burnt[medium] = U8(name);
  }
  return !o.target.empty();
}

bool DeleteSessionRecord(const std::u16string& session) {
  DeleteFileW((SessionRecordPath(session) + u".tmp").c_str());
  return DeleteFileW(SessionRecordPath(session).c_str());
}

// The names of the sessions whose records lie beside the database, in no order.
std::vector<std::u16string> RecordedSessions() {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((std::u16string(kDatabaseFolder) + u"\\*.zvclient").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return names;
  do {
    const std::u16string file = fd.cFileName;
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(file.substr(0, file.rfind(u'.')));
  } while (FindNextFileW(f, &fd));
  FindClose(f);
  return names;
}

}  // namespace zvclient
