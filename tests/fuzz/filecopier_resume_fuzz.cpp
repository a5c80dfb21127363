// Resumes over crafted session databases: a plan of two media onto the disk E:, stopped after
// its first medium, whose rows the input changes (states, media and their numbers, paths,
// duplicates, deletions, the status) or whose pages it overwrites, before a new engine resumes it.
// Property: every file whose row was not committed is copied, equal to its source, or the resume
// fails; a session whose tables cannot be read whole is never resumed.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "filecopier/ZVFileCopier.h"
#include "filecopier/targets/ZVHDDDevice.h"
#include "platform/testing/machine_builder.h"
#include "tests/filecopier/support/fake_targets.h"
#include "win/clock.h"
#include "win/files.h"
#include "win/text.h"

namespace {

using namespace zvfilecopier;

constexpr const char16_t* kDb = u"C:\\db\\session.db";
constexpr int kFiles = 6;
constexpr std::size_t kOpBytes = 10;  // op, row, 8 bytes of value
constexpr std::size_t kMostOps = 16;

zvtesting::MachineBuilder* g_machine = nullptr;
std::string* g_template = nullptr;  // the database of the stopped copy
std::u16string* g_session = nullptr;
FCFakeSwitches g_fakes;

std::unique_ptr<ZVFileCopier> NewEngine(FCObserver& observer) {
  auto manager = std::make_unique<zvtesting::FakeDeviceManager>();
  auto disk = std::make_unique<ZVHDDDevice>(DEVICE_TYPE_LOCAL_HARD_DRIVE);
  disk->m_Info.m_DeviceLetter = u'E';
  disk->m_Info.m_Capacity = 1;
  disk->m_Info.m_AvailableSpace = 50;
  disk->m_pFakeSwitches = &g_fakes;
  manager->Add(std::move(disk));
  auto engine = std::make_unique<ZVFileCopier>(std::move(manager));
  FCConfig config;
  config.DatabaseLocation = kDb;
  config.VerifMode = 0;
  // A database that cannot be opened fails the engine's initialisation: no resume.
  if (FAILED(engine->Initialize(config)) || FAILED(engine->SetObserver(&observer)) ||
      FAILED(engine->SelectTargetDevice(0)))
    return nullptr;
  return engine;
}

std::string HostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Row {
  std::u16string source, destination;
  long long state;
};

// The session's File rows as they are before the resume; false when a table cannot be read whole.
bool ReadRows(sqlite3* db, std::vector<Row>& rows) {
  // Every row of the two small tables is read.
  for (const char* sql : {"SELECT count(*), sum(length(quote(Name))) FROM Session",
                          "SELECT count(*), sum(length(quote(MediaIndex))) FROM Media"}) {
    sqlite3_stmt* s = nullptr;
    const bool ok = sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW;
    sqlite3_finalize(s);
    if (!ok) return false;
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT SourcePath, DestinationPath, State FROM File WHERE SessionId=(SELECT id FROM Session "
                         "WHERE Name=?1 LIMIT 1)",
                         -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return false;
  }
  sqlite3_bind_text16(s, 1, g_session->data(), static_cast<int>(g_session->size() * 2), SQLITE_STATIC);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    auto text = [&](int c) {
      const void* p = sqlite3_column_text16(s, c);
      return p ? std::u16string(static_cast<const char16_t*>(p), sqlite3_column_bytes16(s, c) / 2) : std::u16string();
    };
    rows.push_back({text(0), text(1), sqlite3_column_type(s, 2) == SQLITE_INTEGER ? sqlite3_column_int64(s, 2) : -1});
  }
  sqlite3_finalize(s);
  return rc == SQLITE_DONE;
}

void Run(sqlite3* db, const std::string& sql, long long value) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(s, 1, value);
    sqlite3_step(s);
  }
  sqlite3_finalize(s);
}

// One change of the rows; `row` picks a row by its position.
void Change(sqlite3* db, unsigned op, unsigned row, long long value) {
  const std::string file = "(SELECT id FROM File ORDER BY id LIMIT 1 OFFSET " + std::to_string(row % 8) + ")";
  const std::string media = "(SELECT id FROM Media ORDER BY id LIMIT 1 OFFSET " + std::to_string(row % 4) + ")";
  switch (op % 9) {
    case 0: Run(db, "UPDATE File SET State=?1 WHERE id=" + file, value); break;
    case 1: Run(db, "UPDATE File SET State=?1 WHERE id=" + file, value & 3); break;
    case 2: Run(db, "UPDATE File SET MediaId=?1 WHERE id=" + file, value); break;
    case 3: Run(db, "UPDATE Media SET MediaIndex=?1 WHERE id=" + media, value); break;
    case 4: Run(db, "DELETE FROM File WHERE id=" + file, value); break;
    case 5: Run(db, "UPDATE Session SET Status=?1", value); break;
    case 6:
      Run(db, "INSERT INTO File(SourcePath,DestinationPath,Size,State,LastModif,UserData,MediaId,SessionId) SELECT "
              "SourcePath,DestinationPath,Size,?1 & 3,LastModif,UserData,MediaId,SessionId FROM File WHERE id=" + file,
          value);
      break;
    case 7:
      Run(db, "UPDATE File SET SourcePath=(SELECT SourcePath FROM File ORDER BY id LIMIT 1 OFFSET (?1 & 7)) WHERE id=" +
                  file,
          value);
      break;
    case 8: Run(db, "UPDATE File SET DestinationPath=CASE WHEN ?1 & 1 THEN NULL ELSE '\\x' END WHERE id=" + file, value);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static zvplatform::ScopedVirtualTime time(SYSTEMTIME{2026, 12, 6, 12, 9, 0, 0, 0});
  g_machine = new zvtesting::MachineBuilder;
  g_machine->Drive(u'C').Directory(u"C:\\db").Directory(u"C:\\WINDOWS").Drive(u'E');
  for (int i = 0; i < kFiles; ++i)
    g_machine->File(u"C:\\src\\f" + zvplatform::Utf8ToUtf16(std::to_string(i)) + u".bin",
                    std::string(300 * 1024, static_cast<char>('a' + i)));
  g_machine->Build();
  // The plan: three files a medium, two media; the copy stops after the first.
  class StopAfterOne : public FCObserver {
    void CopyMediaSucceeded(bool& goOn) override { goOn = false; }
  } stop;
  {
    std::unique_ptr<ZVFileCopier> engine = NewEngine(stop);
    if (!engine) std::abort();
    for (int i = 0; i < kFiles; ++i) {
      const std::u16string source = u"C:\\src\\f" + zvplatform::Utf8ToUtf16(std::to_string(i)) + u".bin";
      if (FAILED(engine->AddElement(source.c_str(), u"\\backup", 4))) std::abort();
    }
    if (FAILED(engine->CheckCopyIntegrity()) || FAILED(engine->Prepare())) std::abort();
    g_session = new std::u16string(engine->SessionDatabase().GetCurrentSessionName());
    if (engine->StartCopy() != S_OK || engine->GetMediaNumber() != 2) std::abort();
  }
  g_template = new std::string(HostFile(g_machine->HostPath(kDb)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string dbPath = g_machine->HostPath(kDb);
  std::filesystem::remove(dbPath + "-journal");
  std::ofstream(dbPath, std::ios::binary | std::ios::trunc) << *g_template;
  std::filesystem::remove_all(g_machine->HostPath(u"E:\\backup"));

  // Changes of the rows, then overwritten pages (an op whose byte is above 0xF0).
  sqlite3* db = nullptr;
  if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) std::abort();
  std::vector<std::pair<unsigned, unsigned char>> pages;
  for (std::size_t at = 0; at + kOpBytes <= size && at / kOpBytes < kMostOps; at += kOpBytes) {
    long long value = 0;
    for (int b = 0; b < 8; ++b) value |= static_cast<long long>(data[at + 2 + b]) << (8 * b);
    if (data[at] > 0xF0)
      pages.emplace_back(data[at + 1], static_cast<unsigned char>(value));
    else
      Change(db, data[at], data[at + 1], value);
  }
  sqlite3_close(db);
  if (!pages.empty()) {
    std::string bytes = HostFile(dbPath);
    constexpr std::size_t kPage = 4096;
    for (const auto& [page, fill] : pages) {
      const std::size_t first = (1 + page % (bytes.size() / kPage - 1)) * kPage;  // never the header page
      for (std::size_t i = first; i < first + kPage && i < bytes.size(); ++i) bytes[i] = static_cast<char>(fill);
    }
    std::ofstream(dbPath, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::vector<Row> rows;
  bool readable = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  readable = readable && ReadRows(db, rows);
  sqlite3_close(db);

  FCObserver observer;
  std::unique_ptr<ZVFileCopier> engine = NewEngine(observer);
  if (!engine) return 0;
  HRESULT hr = engine->Resume(g_session->c_str());
  if (SUCCEEDED(hr)) hr = engine->StartResumedSession();
  engine.reset();
  if (FAILED(hr)) return 0;
  if (!readable) std::abort();  // a session that cannot be read whole was taken for complete
  for (const Row& row : rows) {
    if (row.state == 3) continue;
    if (!g_machine->Exists(row.source)) std::abort();  // a source that is gone was taken for copied
    const std::size_t slash = row.source.rfind(u'\\');
    const std::u16string copy = u"E:" + row.destination + u"\\" + row.source.substr(slash + 1);
    if (!g_machine->Exists(copy) || g_machine->ReadFile(copy) != g_machine->ReadFile(row.source)) std::abort();
  }
  return 0;
}
