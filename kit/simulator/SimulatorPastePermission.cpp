/*
 * Grants apps the pasteboard permission by editing the access table of a simulator's privacy
 * database, and finds the app bundle around an executable. Both grants run as work on one shared
 * queue, and each opens the database for itself and closes it before its work ends. Database and
 * Statement turn SQLite's status codes into exceptions and release their handles on the way out.
 */
#include "simulator/SimulatorPastePermission.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <system_error>

#include "foundation/DispatchQueue.h"
#include "foundation/TolvaneError.h"

namespace tolvane::SimulatorPastePermission {

namespace fs = std::filesystem;

namespace {

constexpr int allowedValue = 2;
// How long SQLite keeps retrying when another connection holds the lock, before a statement fails
// as busy.
constexpr int busyTimeoutMilliseconds = 2000;

DispatchQueue& databaseQueue() {
    static DispatchQueue queue("tolvane.simulator-paste-permission");
    return queue;
}

// Runs `work` as one item on the queue and hands back its result or failure.
template <class Result>
Result onDatabaseQueue(const std::function<Result()>& work) {
    // An optional lets Result do without a default constructor. It is filled by the time sync
    // returns, and a failure in the work never reaches the dereference.
    std::optional<Result> result;
    databaseQueue().sync([&] { result.emplace(work()); });
    return std::move(*result);
}

// An open database, closed on every way out.
class Database {
public:
    // Nothing in `handle` when the library gave no handle.
    explicit Database(const fs::path& file) {
        // Opened without the create flag, so a missing file is an error and no empty database is
        // left in its place.
        opened_ = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
        if (opened_) sqlite3_busy_timeout(db_, busyTimeoutMilliseconds);
    }
    // SQLite usually gives a handle even when opening fails, and that one must be closed too.
    // Closing null does nothing.
    ~Database() { sqlite3_close_v2(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool opened() const { return opened_; }
    sqlite3* handle() const { return db_; }
    std::string message() const { return db_ ? sqlite3_errmsg(db_) : ""; }
    [[noreturn]] void fail() const { throw TolvaneError("The simulator's privacy settings: " + message()); }

private:
    sqlite3* db_ = nullptr;
    bool opened_ = false;
};

// A prepared statement, finalised on every way out.
class Statement {
public:
    // If preparing fails the constructor throws and the destructor doesn't run, but SQLite has
    // then set the statement to null, so nothing leaks. The callers chain bind and run on a
    // temporary, which is finalised at the end of that expression, before the Database closes.
    Statement(const Database& db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db.handle(), sql, -1, &statement_, nullptr) != SQLITE_OK) db.fail();
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Text is bound as a copy the statement keeps.
    Statement& bind(int index, const std::string& text) {
        check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        check(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    // Steps until the statement yields no more rows, handing each to `row`;
    // anything but "done" at the end fails.
    void run(const std::function<void(sqlite3_stmt*)>& row = nullptr) {
        int status;
        while ((status = sqlite3_step(statement_)) == SQLITE_ROW)
            if (row) row(statement_);
        if (status != SQLITE_DONE) db_.fail();
    }

private:
    void check(int status) const {
        if (status != SQLITE_OK) db_.fail();
    }

    // Held by reference for its error message, so the Database has to outlive the statement.
    const Database& db_;
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

// Returns true only when it wrote the permission, and false when the app had it already. Unlike
// allowingRefused, it throws when the database file is missing.
bool allowing(const std::string& bundleID, const fs::path& database) {
    return onDatabaseQueue<bool>([&] {
        std::error_code error;
        if (!fs::exists(database, error))
            throw TolvaneError("The simulator has no privacy settings yet (" + database.filename().string() +
                               " is missing)");
        Database db(database);
        if (!db.opened()) {
            auto why = db.handle() ? db.message() : std::string("can't open it");
            throw TolvaneError("Couldn't open the simulator's privacy settings: " + why);
        }
        std::optional<std::int64_t> current;
        Statement(db, "SELECT auth_value FROM access WHERE service = ? AND client = ? AND client_type = 0")
            .bind(1, pasteboardService)
            .bind(2, bundleID)
            .run([&](sqlite3_stmt* row) { current = sqlite3_column_int64(row, 0); });
        // An empty optional equals no number, so an app without a row goes on to the insert, as
        // does one with another value: 0 is replaced by 2 and gives true, while 2 gives false and
        // writes nothing.
        if (current == allowedValue) return false;
        Statement(db,
                  "INSERT OR REPLACE INTO access (service, client, client_type, auth_value, auth_reason, "
                  "auth_version, flags) VALUES (?, ?, 0, ?, 4, 2, 0)")
            .bind(1, pasteboardService)
            .bind(2, bundleID)
            .bind(3, std::int64_t{allowedValue})
            .run();
        return true;
    });
}

std::vector<std::string> allowingRefused(Clock::WallTime since, const fs::path& database,
                                         const std::string& askingApp) {
    using Apps = std::vector<std::string>;
    return onDatabaseQueue<Apps>([&] {
        std::error_code error;
        // Without a database no refusal can have been recorded, so the answer is an empty list.
        if (!fs::exists(database, error)) return Apps{};
        Database db(database);
        if (!db.opened()) throw TolvaneError("Couldn't open the simulator's privacy settings");
        // Rounded down to whole seconds to compare with last_modified: for a start at 100.9 the
        // bound is 100, so a refusal stamped 100 in that same second still counts.
        auto seconds = std::chrono::floor<std::chrono::seconds>(since.time_since_epoch()).count();
        Apps refused;
        Statement(db,
                  "SELECT client FROM access WHERE service = ? AND client_type = 0 AND auth_value != ? "
                  "AND last_modified >= ? AND client = ?")
            .bind(1, pasteboardService)
            .bind(2, std::int64_t{allowedValue})
            .bind(3, std::int64_t{seconds})
            .bind(4, askingApp)
            .run([&](sqlite3_stmt* row) {
                // The text is fetched before its length, the order SQLite asks for, and copied
                // because the pointer is good only until the next step. A null client is skipped.
                if (auto text = sqlite3_column_text(row, 0))
                    refused.emplace_back(reinterpret_cast<const char*>(text),
                                         static_cast<std::size_t>(sqlite3_column_bytes(row, 0)));
            });
        // The rows are changed only after the query has finished, so the updates can't disturb the
        // scan that finds them.
        for (const auto& app : refused) {
            Statement(db, "UPDATE access SET auth_value = ? WHERE service = ? AND client = ? AND client_type = 0")
                .bind(1, std::int64_t{allowedValue})
                .bind(2, pasteboardService)
                .bind(3, app)
                .run();
        }
        return refused;
    });
}

// Climbs from the path to the nearest folder ending in .app: "/a/Foo.app/PlugIns/Bar.appex/Bar"
// gives "/a/Foo.app", as ".appex" is a different extension. Only the text of the path is looked
// at, so the folder needn't exist.
std::optional<fs::path> enclosingAppBundle(std::string_view path) {
    std::string text(path);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::error_code error;
    fs::path url = fs::absolute(fs::path(text), error);
    if (error) return std::nullopt;
    auto components = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
    // The root alone is one component, so the climb stops there instead of repeating it forever.
    while (components(url) >= 2) {
        if (url.extension() == ".app") return url;
        url = url.parent_path();
    }
    return std::nullopt;
}

}  // namespace tolvane::SimulatorPastePermission
