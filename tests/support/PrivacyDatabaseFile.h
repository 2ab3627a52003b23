#pragma once
// A simulator's privacy database as a real SQLite file in a temporary data
// folder ("<data>/Library/TCC/TCC.db"), with its access table, for tests
// that write or read the paste permission.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace tolvane::testing {

struct AccessRow {
    std::string service;
    std::string client;
    std::int64_t clientType, authValue, authReason, authVersion, flags, lastModified;
    bool operator==(const AccessRow&) const = default;
};

inline void PrintTo(const AccessRow& row, std::ostream* out) {
    *out << "{" << row.service << ", " << row.client << ", " << row.clientType << ", " << row.authValue << ", "
         << row.authReason << ", " << row.authVersion << ", " << row.flags << ", " << row.lastModified << "}";
}

// A simulator's privacy database with its access table, filled with rows.
class PrivacyDatabase {
public:
    PrivacyDatabase() {
        std::filesystem::create_directories(file_.parent_path());
        exec("CREATE TABLE access (service TEXT NOT NULL, client TEXT NOT NULL, client_type INTEGER NOT NULL, "
             "auth_value INTEGER NOT NULL, auth_reason INTEGER NOT NULL, auth_version INTEGER NOT NULL, "
             "flags INTEGER, last_modified INTEGER NOT NULL DEFAULT (CAST(strftime('%s','now') AS INTEGER)), "
             "PRIMARY KEY (service, client, client_type))");
    }
    const std::filesystem::path& file() const { return file_; }
    // The simulator's data folder the database lies in.
    std::filesystem::path dataFolder() const { return folder_.path() / "data"; }

    void insert(const AccessRow& row) {
        withDatabase([&](sqlite3* db) {
            sqlite3_stmt* statement = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO access VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &statement,
                                         nullptr),
                      SQLITE_OK);
            sqlite3_bind_text(statement, 1, row.service.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 2, row.client.c_str(), -1, SQLITE_TRANSIENT);
            std::int64_t numbers[] = {row.clientType, row.authValue, row.authReason,
                                      row.authVersion, row.flags, row.lastModified};
            for (int i = 0; i < 6; ++i) sqlite3_bind_int64(statement, 3 + i, numbers[i]);
            EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
            sqlite3_finalize(statement);
        });
    }
    // Every row, by service and client; a row written just now has its
    // last_modified replaced by -1.
    std::vector<AccessRow> rows() {
        std::vector<AccessRow> out;
        auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        withDatabase([&](sqlite3* db) {
            sqlite3_stmt* statement = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db,
                                         "SELECT service, client, client_type, auth_value, auth_reason, "
                                         "auth_version, flags, last_modified FROM access ORDER BY service, client",
                                         -1, &statement, nullptr),
                      SQLITE_OK);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                AccessRow row{reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                              reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                              sqlite3_column_int64(statement, 2),
                              sqlite3_column_int64(statement, 3),
                              sqlite3_column_int64(statement, 4),
                              sqlite3_column_int64(statement, 5),
                              sqlite3_column_int64(statement, 6),
                              sqlite3_column_int64(statement, 7)};
                if (row.lastModified >= now - 60) row.lastModified = -1;
                out.push_back(row);
            }
            sqlite3_finalize(statement);
        });
        return out;
    }
    void exec(const std::string& sql) {
        withDatabase([&](sqlite3* db) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK); });
    }
    void withDatabase(const std::function<void(sqlite3*)>& body) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
        body(db);
        sqlite3_close(db);
    }

private:
    TempDir folder_;
    std::filesystem::path file_ = folder_.path() / "data" / "Library" / "TCC" / "TCC.db";
};

}  // namespace tolvane::testing
