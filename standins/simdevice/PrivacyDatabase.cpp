#include "PrivacyDatabase.h"

#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "foundation/OwnerOnlyFile.h"

namespace tolvane::simdevice {

namespace fs = std::filesystem;

namespace {

constexpr int allowed = 2;
constexpr int denied = 0;

// The columns the system reads and writes; a grant written without a time
// is stamped now. One row per app and service.
constexpr const char* schema =
    "CREATE TABLE IF NOT EXISTS access ("
    " service TEXT NOT NULL,"
    " client TEXT NOT NULL,"
    " client_type INTEGER NOT NULL,"
    " auth_value INTEGER NOT NULL,"
    " auth_reason INTEGER NOT NULL,"
    " auth_version INTEGER NOT NULL,"
    " flags INTEGER,"
    " last_modified INTEGER NOT NULL DEFAULT (CAST(strftime('%s','now') AS INTEGER)),"
    " PRIMARY KEY (service, client, client_type))";

class PrivacyFile {
public:
    PrivacyFile(const fs::path& file, int flags) {
        if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            std::string why = db_ ? sqlite3_errmsg(db_) : "no handle";
            sqlite3_close_v2(db_);
            throw std::runtime_error("privacy database: can't open " + file.string() + ": " + why);
        }
        sqlite3_busy_timeout(db_, 2000);
    }
    ~PrivacyFile() { sqlite3_close_v2(db_); }
    PrivacyFile(const PrivacyFile&) = delete;
    PrivacyFile& operator=(const PrivacyFile&) = delete;

    sqlite3* handle() const { return db_; }
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(std::string("privacy database: ") + what + ": " +
                                 (db_ ? sqlite3_errmsg(db_) : "no handle"));
    }

private:
    sqlite3* db_ = nullptr;
};

// One statement with its parameters bound, stepped to its end.
class PrivacyStatement {
public:
    PrivacyStatement(const PrivacyFile& file, const char* sql) : file_(file) {
        if (sqlite3_prepare_v2(file.handle(), sql, -1, &statement_, nullptr) != SQLITE_OK) file.fail("prepare");
    }
    ~PrivacyStatement() { sqlite3_finalize(statement_); }
    PrivacyStatement(const PrivacyStatement&) = delete;
    PrivacyStatement& operator=(const PrivacyStatement&) = delete;

    PrivacyStatement& bind(int index, const std::string& text) {
        if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK)
            file_.fail("bind");
        return *this;
    }
    PrivacyStatement& bind(int index, std::int64_t value) {
        if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) file_.fail("bind");
        return *this;
    }
    // The first column of the last row, if any row came.
    std::optional<std::int64_t> lastInteger() {
        std::optional<std::int64_t> last;
        int status;
        while ((status = sqlite3_step(statement_)) == SQLITE_ROW) last = sqlite3_column_int64(statement_, 0);
        if (status != SQLITE_DONE) file_.fail("step");
        return last;
    }
    void run() { lastInteger(); }

private:
    const PrivacyFile& file_;
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

fs::path privacyDatabasePath(const fs::path& dataFolder) { return dataFolder / "Library/TCC/TCC.db"; }

void makePrivacyDatabase(const fs::path& dataFolder) {
    auto path = privacyDatabasePath(dataFolder);
    std::error_code ec;
    if (fs::exists(path, ec)) return;
    makeOwnerOnlyFolders(path.parent_path());
    // Made whole under another name, so no reader finds it without its table;
    // the user's alone from the start (an empty file is a database to SQLite,
    // and its journal takes the file's mode).
    auto temporary = path;
    temporary += ".new";
    fs::remove(temporary, ec);
    writeNewFile(temporary, {}, 0600);
    {
        PrivacyFile file(temporary, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (sqlite3_exec(file.handle(), schema, nullptr, nullptr, nullptr) != SQLITE_OK) file.fail("make");
    }
    fs::rename(temporary, path);
}

bool pasteAllowed(const fs::path& dataFolder, const std::string& bundleID) {
    PrivacyFile file(privacyDatabasePath(dataFolder), SQLITE_OPEN_READWRITE);
    auto value = PrivacyStatement(file,
                                  "SELECT auth_value FROM access WHERE service = ? AND client = ? AND client_type = 0")
                     .bind(1, pasteboardService)
                     .bind(2, bundleID)
                     .lastInteger();
    if (value == allowed) return true;
    PrivacyStatement(file,
                     "INSERT OR REPLACE INTO access (service, client, client_type, auth_value, auth_reason, "
                     "auth_version, flags, last_modified) VALUES (?, ?, 0, ?, 2, 1, 0, ?)")
        .bind(1, pasteboardService)
        .bind(2, bundleID)
        .bind(3, std::int64_t(denied))
        // The fine clock, not time(): glibc reads time() from a coarse clock
        // that can still show the last second just after a reader of the
        // fine one has seen the next.
        .bind(4, std::int64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count()))
        .run();
    return false;
}

}  // namespace tolvane::simdevice
