// bench_sessiondb [FILES] [MEDIA]: plans FILES file rows (default 100 000) over MEDIA media (default 25)
// in a session database on the simulated machine (the planner's batch of inserts), then commits the
// media one after the other (each medium set being written, then committed, one transaction each),
// and compares with the floor: the sqlite3 shell inserting the same rows into the same schema in one
// transaction. One run each; prints both times and the ratio ours / floor (goal: at most 2). The row
// counts of both files are checked with the shell.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "bench_sessiondb: %s\n", what);
  std::exit(1);
}

std::string Count(const std::string& db, const std::string& sql) {
  std::string out = zvtesting::RunTool({"sqlite3", db, sql}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The schema as the manager writes it, read back from its own file.
std::string Schema(const std::string& db) { return Count(db, "SELECT sql||';' FROM sqlite_master ORDER BY rowid;"); }

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int media = argc > 2 ? std::atoi(argv[2]) : 25;
  if (files < 1 || media < 1) Die("usage: bench_sessiondb [FILES] [MEDIA]");
  const int perMedium = (files + media - 1) / media;

  zvtesting::MachineBuilder machine;
  machine.Drive(u'C').Directory(u"C:\\db").Build();
  const std::u16string path = u"C:\\db\\session.db";
  const std::string ours = machine.HostPath(path);

  // ---- ours: plan, then commit medium by medium
  auto start = std::chrono::steady_clock::now();
  {
    ZVSessionDBManager db;
    if (FAILED(db.Create(path))) Die("Create failed");
    if (FAILED(db.BeginSession(u"Session_bench", 1700000000, 0, 0, 0))) Die("BeginSession failed");
    if (FAILED(db.BeginBatch())) Die("BeginBatch failed");
    FileRecord r;
    for (int m = 1, placed = 0; m <= media; ++m) {
      if (FAILED(db.AddMedia(m))) Die("AddMedia failed");
      for (int f = 0; f < perMedium && placed < files; ++f, ++placed) {
        r.SourcePath = zvplatform::Utf8ToUtf16(Source(m, placed));
        r.DestinationPath = zvplatform::Utf8ToUtf16(Destination(m, placed));
        r.Size = 4096 + placed;
        r.LastModif = 1600000000 + placed;
        r.UserData = 4;
        r.MediaIndex = m;
        if (FAILED(db.AddFile(r))) Die("AddFile failed");
      }
    }
    if (FAILED(db.EndBatch(true))) Die("the plan did not commit");
    for (int m = 1; m <= media; ++m) {
      if (FAILED(db.SetMediaFilesState(zvfilecopier::kFileBeingWritten, m))) Die("begin of a medium failed");
      if (FAILED(db.BeginBatch()) || FAILED(db.SetMediaFilesState(zvfilecopier::kFileCommitted, m)) ||
          FAILED(db.EndBatch(true)))
        Die("commit of a medium failed");
    }
    if (db.GetNextMediaToBurn() != -1) Die("files left to copy");
  }
  const double oursSeconds = Seconds(start);

  // ---- the floor: the same rows into the same schema, one transaction, by the shell
  const std::string floorDb = machine.Folder() + "/floor.db";
  const std::string script = machine.Folder() + "/floor.sql";
  {
    std::ofstream sql(script);
    sql << "PRAGMA encoding='UTF-16le';\n" << Schema(ours) << "\nBEGIN;\n";
    sql << "INSERT INTO Session(id,name,Creation_Date,Media_Size,Type,Status) VALUES(1,'Session_bench',1700000000,0,0,0);\n";
    for (int m = 1; m <= media; ++m) sql << "INSERT INTO Media(id,MediaIndex,VerificationType,UserFlags,SessionId) VALUES(" << m << "," << m << ",0,0,1);\n";
    for (int m = 1, placed = 0; m <= media; ++m)
      for (int f = 0; f < perMedium && placed < files; ++f, ++placed)
        sql << "INSERT INTO File(SourcePath,DestinationPath,Size,State,LastModif,MediaId,SessionId,UserData) VALUES('"
            << Source(m, placed) << "','" << Destination(m, placed) << "'," << 4096 + placed << ",3,"
            << 1600000000 + placed << "," << m << ",1,4);\n";
    sql << "COMMIT;\n";
  }
  start = std::chrono::steady_clock::now();
  const zvtesting::ToolResult shell = zvtesting::RunTool({"sqlite3", floorDb, ".read " + script});
  const double floorSeconds = Seconds(start);
  if (shell.status != 0) Die(("the shell failed: " + shell.out).c_str());

  const std::string expected = std::to_string(files);
  const std::string oursRows = Count(ours, "SELECT count(*) FROM File WHERE State=3;");
  const std::string floorRows = Count(floorDb, "SELECT count(*) FROM File WHERE State=3;");
  if (oursRows != expected || floorRows != expected)
    Die(("row counts differ: ours " + oursRows + ", floor " + floorRows + ", expected " + expected).c_str());

  std::printf("session database, %d files on %d media\n", files, media);
  std::printf("  ours  (plan in one batch, %d medium commits) %8.3f s\n", media, oursSeconds);
  std::printf("  floor (sqlite3 shell, one bulk insert)       %8.3f s\n", floorSeconds);
  std::printf("  ratio ours / floor %.2f (goal: at most 2.00)\n", oursSeconds / floorSeconds);
  return 0;
}
