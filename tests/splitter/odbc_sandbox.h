// The ODBC files of the tests: HOME, ODBCINI and ODBCSYSINI point at a folder of this process
// under the build tree, whose odbcinst.ini registers the Access driver (mdbtools) under the name
// the reader asks for. A user's own ODBC files are never touched.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace zvfilecopier::testing {

inline const std::string& OdbcSandbox() {
  static const std::string folder = [] {
    const std::string f = std::string(ZV_BINARY_DIR) + "/test-scratch/odbc-" + std::to_string(::getpid());
    std::filesystem::remove_all(f);
    std::filesystem::create_directories(f + "/home");
    std::ofstream(f + "/odbcinst.ini") << "[Microsoft Access Driver (*.mdb)]\n"
                                       << "Driver=/usr/lib/x86_64-linux-gnu/odbc/libmdbodbcW.so\n";
    std::ofstream(f + "/odbc.ini") << "";
    ::setenv("HOME", (f + "/home").c_str(), 1);
    ::setenv("ODBCSYSINI", f.c_str(), 1);
    ::setenv("ODBCINI", (f + "/home/.odbc.ini").c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(std::string(ZV_BINARY_DIR) + "/test-scratch/odbc-" + std::to_string(::getpid())); });
    return f;
  }();
  return folder;
}

inline std::string FixtureBytes(const char* name) {
  std::ifstream in(std::string(ZV_SOURCE_DIR) + "/tests/splitter/data/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zvfilecopier::testing
