// The SQLite OS layer of the session database: every read, write, flush, delete and lock of a
// database or journal goes through the platform's Win32 file API, so its faults and its power
// cut reach the database as they reach any other file.
#pragma once

namespace zvfilecopier {

// Registers the layer once (not as SQLite's default) and answers its name for sqlite3_open_v2.
// Locks are kept in the process: two connections of this process to one file exclude each other
// as SQLite's locking protocol requires.
const char* PlatformVfsName();

}  // namespace zvfilecopier
