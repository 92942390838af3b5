// Shared helpers of the Retail Pro data-access tests: SQL run directly on a
// sample database file, next to the shared fixtures.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "tests/support/TestSupport.h"

namespace rprotest {

using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;

// Runs SQL on a SQLite file directly (fixtures and cross-checks).
inline void ExecSql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file);
    }
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(msg);
}

}  // namespace rprotest
