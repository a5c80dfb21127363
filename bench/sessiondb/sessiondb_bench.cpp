// bench_sessiondb [FILES] [MEDIA] [ROUNDS]: a session database of FILES file rows (default 100 000) over MEDIA
// media (default 25) on the simulated machine, in three phases, each beside its floor: the same work
// done straight on SQLite's C interface (the host's own file layer, the same schema and indexes, the
// same page cache), statements prepared once and bound:
//   plan    the planner's batch of inserts          floor: the same rows bound in one transaction
//   media   an optical medium's commits, one medium  floor: the same two updates by MediaId
//           after the other (being written, then
//           committed in a transaction)
//   files   a disk target's commits: every file of   floor: the medium's rows updated by row id in
//           a medium by path, written when the          one transaction
//           medium's copy ends
// The two sides run in turn, ROUNDS times (default 3), each on new files; every round's rows are
// checked with the shell on both files. Prints each phase's best time and the ratios ours / floor
// (goal: at most 2 for the whole).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filecopier/ZVSessionDBManager.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "win/errors.h"
#include "win/text.h"

namespace {

using zvfilecopier::FileRecord;
using zvfilecopier::ZVSessionDBManager;

std::string Source(int medium, int file) {
  char b[96];
  std::snprintf(b, sizeof b, "C:\\src\\folder%04d\\file%06d.bin", medium, file);
  return b;
}

std::string Destination(int medium, int file) {
  char b[96];
  std::snprintf(b, sizeof b, "\\folder%04d\\file%06d.bin", medium, file);
  return b;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_sessiondb: %s\n", what.c_str());
  std::exit(1);
}

std::string Shell(const std::string& db, const std::string& sql) {
  std::string out = zvtesting::RunTool({"sqlite3", db, sql}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void Check(const std::string& ours, const std::string& floor, const std::string& sql, const std::string& expected,
           const char* phase) {
  const std::string a = Shell(ours, sql), b = Shell(floor, sql);
  if (a != expected || b != expected)
    Die(std::string(phase) + ": ours " + a + ", floor " + b + ", expected " + expected);
}

struct Times {
  double plan = 0, media = 0, files = 0;
};

// The plan's rows, medium by medium.
template <typename Row>
void ForEachRow(int files, int media, Row row) {
  const int perMedium = (files + media - 1) / media;
  for (int m = 1, placed = 0; m <= media; ++m)
    for (int f = 0; f < perMedium && placed < files; ++f, ++placed) row(m, placed);
}

Times Ours(const std::u16string& path, int files, int media) {
  Times t;
  ZVSessionDBManager db;
  if (FAILED(db.Create(path))) Die("Create failed");
  if (FAILED(db.BeginSession(u"Session_bench", 1700000000, 0, 0, 0))) Die("BeginSession failed");
  auto start = std::chrono::steady_clock::now();
  if (FAILED(db.BeginBatch())) Die("BeginBatch failed");
  for (int m = 1; m <= media; ++m)
    if (FAILED(db.AddMedia(m))) Die("AddMedia failed");
  FileRecord r;
  ForEachRow(files, media, [&](int m, int placed) {
    r.SourcePath = zvplatform::Utf8ToUtf16(Source(m, placed));
    r.DestinationPath = zvplatform::Utf8ToUtf16(Destination(m, placed));
    r.Size = 4096 + placed;
    r.LastModif = 1600000000 + placed;
    r.UserData = 4;
    r.MediaIndex = m;
    if (FAILED(db.AddFile(r))) Die("AddFile failed");
  });
  if (FAILED(db.EndBatch(true))) Die("the plan did not commit");
  t.plan = Seconds(start);

  start = std::chrono::steady_clock::now();
  for (int m = 1; m <= media; ++m) {
    if (FAILED(db.SetMediaFilesState(zvfilecopier::kFileBeingWritten, m))) Die("begin of a medium failed");
    if (FAILED(db.BeginBatch()) || FAILED(db.SetMediaFilesState(zvfilecopier::kFileCommitted, m)) ||
        FAILED(db.EndBatch(true)))
      Die("commit of a medium failed");
  }
  t.media = Seconds(start);
  if (db.GetNextMediaToBurn() != -1) Die("files left to copy");

  // Back to being written, untimed, for the disk target's commits.
  if (!db.ExecuteStatement(u"update File set State=2")) Die("reset of the states failed");
  start = std::chrono::steady_clock::now();
  int medium = 0;
  ForEachRow(files, media, [&](int m, int placed) {
    if (m != medium) {
      if (medium && FAILED(db.WriteHeldCommits())) Die("a medium's file commits failed");
      db.HoldCommits();
      medium = m;
    }
    if (FAILED(db.CommitFile(m, zvplatform::Utf8ToUtf16(Source(m, placed))))) Die("CommitFile failed");
  });
  if (FAILED(db.WriteHeldCommits())) Die("a medium's file commits failed");
  t.files = Seconds(start);
  return t;
}

// The floor, straight on SQLite: one connection, statements prepared once, values bound.
class Floor {
 public:
  explicit Floor(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Die("floor: open failed");
  }
  ~Floor() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
      Die("floor: " + sql + ": " + (error ? error : ""));
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
      Die(std::string("floor: prepare ") + sql);
    statements_.push_back(s);
    return s;
  }
  static void Done(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) Die("floor: step failed");
    sqlite3_reset(s);
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

Times FloorRun(const std::string& path, const std::string& schema, int files, int media) {
  Times t;
  Floor db(path);
  db.Exec("PRAGMA temp_store=MEMORY; PRAGMA encoding='UTF-16le'; PRAGMA cache_size=-32768;");
  db.Exec(schema);
  db.Exec("INSERT INTO Session(id,Name,Creation_Date,Media_Size,Type,Status) VALUES(1,'Session_bench',1700000000,0,0,0)");
  sqlite3_stmt* insertMedium = db.Prepare("INSERT INTO Media(id,MediaIndex,VerificationType,UserFlags,SessionId) VALUES(?,?,0,0,1)");
  sqlite3_stmt* insertFile = db.Prepare(
      "INSERT INTO File(SourcePath,DestinationPath,Size,State,LastModif,MediaId,SessionId,UserData) VALUES(?,?,?,1,?,?,1,4)");
  sqlite3_stmt* mediumState = db.Prepare("UPDATE File SET State=? WHERE MediaId=?");
  sqlite3_stmt* fileState = db.Prepare("UPDATE File SET State=3 WHERE id=?");

  auto start = std::chrono::steady_clock::now();
  db.Exec("BEGIN");
  for (int m = 1; m <= media; ++m) {
    sqlite3_bind_int(insertMedium, 1, m);
    sqlite3_bind_int(insertMedium, 2, m);
    Floor::Done(insertMedium);
  }
  ForEachRow(files, media, [&](int m, int placed) {
    const std::u16string source = zvplatform::Utf8ToUtf16(Source(m, placed));
    const std::u16string destination = zvplatform::Utf8ToUtf16(Destination(m, placed));
    sqlite3_bind_text16(insertFile, 1, source.data(), static_cast<int>(source.size() * 2), SQLITE_STATIC);
    sqlite3_bind_text16(insertFile, 2, destination.data(), static_cast<int>(destination.size() * 2), SQLITE_STATIC);
    sqlite3_bind_int64(insertFile, 3, 4096 + placed);
    sqlite3_bind_int64(insertFile, 4, 1600000000 + placed);
    sqlite3_bind_int(insertFile, 5, m);
    Floor::Done(insertFile);
  });
  db.Exec("COMMIT");
  t.plan = Seconds(start);

  start = std::chrono::steady_clock::now();
  for (int m = 1; m <= media; ++m) {
    sqlite3_bind_int(mediumState, 1, 2);
    sqlite3_bind_int(mediumState, 2, m);
    Floor::Done(mediumState);
    db.Exec("BEGIN");
    sqlite3_bind_int(mediumState, 1, 3);
    Floor::Done(mediumState);
    db.Exec("COMMIT");
  }
  t.media = Seconds(start);

  db.Exec("UPDATE File SET State=2");
  start = std::chrono::steady_clock::now();
  int medium = 0;
  ForEachRow(files, media, [&](int m, int placed) {
    if (m != medium) {
      if (medium) db.Exec("COMMIT");
      db.Exec("BEGIN");
      medium = m;
    }
    sqlite3_bind_int64(fileState, 1, placed + 1);  // rows were inserted in this order
    Floor::Done(fileState);
  });
  db.Exec("COMMIT");
  t.files = Seconds(start);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int media = argc > 2 ? std::atoi(argv[2]) : 25;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (files < 1 || media < 1 || rounds < 1) Die("usage: bench_sessiondb [FILES] [MEDIA] [ROUNDS]");

  zvtesting::MachineBuilder machine;
  machine.Drive(u'C').Directory(u"C:\\db").Build();
  const std::u16string path = u"C:\\db\\session.db";
  const std::string ours = machine.HostPath(path);
  const std::string floor = machine.Folder() + "/floor.db";

  // The sides in turn, each round on new files; each phase's best round counts (the syncs' times
  // vary much on a shared machine).
  Times o{1e9, 1e9, 1e9}, f{1e9, 1e9, 1e9};
  const auto best = [](Times& b, const Times& t) {
    b.plan = std::min(b.plan, t.plan);
    b.media = std::min(b.media, t.media);
    b.files = std::min(b.files, t.files);
  };
  for (int round = 0; round < rounds; ++round) {
    std::remove(ours.c_str());
    std::remove(floor.c_str());
    best(o, Ours(path, files, media));
    // The floor's schema is ours, read back from our file: tables, triggers and indexes.
    best(f, FloorRun(floor, Shell(ours, "SELECT sql||';' FROM sqlite_master ORDER BY rowid;"), files, media));
    Check(ours, floor, "SELECT count(*) FROM File WHERE State=3;", std::to_string(files), "every file committed");
    Check(ours, floor, "SELECT count(*) FROM Media; PRAGMA integrity_check;", std::to_string(media) + "\nok", "media");
  }

  const double oursAll = o.plan + o.media + o.files, floorAll = f.plan + f.media + f.files;
  std::printf("session database, %d files on %d media, best of %d rounds   ours    floor   ours/floor\n", files, media,
              rounds);
  std::printf("  plan   (inserts in one batch)                        %7.3f s %7.3f s %6.2f\n", o.plan, f.plan,
              o.plan / f.plan);
  std::printf("  media  (%3d medium commits)                          %7.3f s %7.3f s %6.2f\n", media, o.media,
              f.media, o.media / f.media);
  std::printf("  files  (disk target, per file, %3d media)            %7.3f s %7.3f s %6.2f\n", media, o.files,
              f.files, o.files / f.files);
  std::printf("  whole                                                %7.3f s %7.3f s %6.2f (goal: at most 2.00)\n",
              oursAll, floorAll, oursAll / floorAll);
  return 0;
}
