// The SQLite OS layer of the session database: every read, write, flush, delete and lock of a
// database or journal goes through the platform's Win32 file API, so its faults and its power
// cut reach the database as they reach any other file.
#pragma once

#include <functional>
#include <string>

struct sqlite3;

namespace zvfilecopier {

// Registers the layer once (not as SQLite's default) and answers its name for sqlite3_open_v2.
// Locks are byte-range locks of the file (LockFileEx) on the bytes and in the order SQLite's Unix
// layer uses, so they hold between connections, between processes of the machine, and against a
// sqlite3 shell working on the same file.
const char* PlatformVfsName();

// How long a connection waits for a database that another connection or process holds, in real
// time, before its statement fails as busy.
constexpr unsigned kBusyWaitMs = 5 * 60 * 1000;

// How long a wait goes unsaid: most holders let go within milliseconds.
constexpr unsigned kBusyQuietMs = 1000;

// Told, with the database's file (a Windows path), each time a connection begins to wait for a
// lock that another holds past kBusyQuietMs, so that a wait of minutes is never silent.
using BusyNotice = std::function<void(const std::u16string& file)>;

// A connection's waits and who is told of them; owned by the connection's owner, it outlives the
// connection.
struct BusyWait {
  sqlite3* db = nullptr;
  BusyNotice notice;
};

// Makes a connection of this layer wait, when its database is busy, until the lock it needs is
// free (at most kBusyWaitMs for each lock), then try again.
void WaitWhenBusy(sqlite3* db);
// The same for `wait->db`, telling `wait->notice` of each wait longer than kBusyQuietMs.
void WaitWhenBusy(BusyWait* wait);

}  // namespace zvfilecopier
