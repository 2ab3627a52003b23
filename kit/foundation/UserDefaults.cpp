#include "foundation/UserDefaults.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/StandardError.h"
#include "foundation/StoredFile.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// Writers of one defaults file (other stores, other processes) take turns
// through an exclusive lock on the folder that holds it, so that each one
// merges its change into the latest file instead of overwriting the others.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + folder.string());
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd_);
            throw std::system_error(e, std::generic_category(), "lock " + folder.string());
        }
    }
    ~FolderLock() { ::close(fd_); }  // closing releases the lock
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

void writeAll(int fd, const std::string& data, const fs::path& path) {
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write " + path.string());
        }
        written += static_cast<std::size_t>(n);
    }
}

// Writes the file under a temporary name in the same folder, created with the
// final mode 0600, and renames it into place, so that readers only ever see a
// whole file.
void writeAtomically(const fs::path& path, const std::string& contents) {
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + temporary);
    try {
        if (::fchmod(fd, 0600) != 0) throw std::system_error(errno, std::generic_category(), "chmod " + temporary);
        writeAll(fd, contents, temporary);
        if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), "sync " + temporary);
        if (::close(fd) != 0) {
            fd = -1;
            throw std::system_error(errno, std::generic_category(), "close " + temporary);
        }
        fd = -1;
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            throw std::system_error(errno, std::generic_category(), "rename " + temporary);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
}

// Keeps a file that can't be used out of the way instead of overwriting it;
// an older kept file is never replaced. Where it went, when it was moved.
std::optional<fs::path> moveAside(const fs::path& path) {
    for (int n = 1; n < 1000; ++n) {
        fs::path target = path;
        target += n == 1 ? std::string(".corrupt") : fmt::format(".corrupt.{}", n);
        struct stat st{};
        if (::lstat(target.c_str(), &st) == 0) continue;
        if (::rename(path.c_str(), target.c_str()) == 0) return target;
        if (errno != ENOENT)
            tellStandardError(
                fmt::format("defaults: cannot move {} aside: {}\n", path.string(), std::strerror(errno)));
        return std::nullopt;
    }
    return std::nullopt;
}

// Reads a settings object as far as it is whole and remembers the members
// read to their end: a file cut short, or damaged somewhere, still holds
// every setting before the damage. Forwards everything to nlohmann's own
// builder, which makes the values.
class MemberSalvage {
public:
    using json = nlohmann::json;
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit MemberSalvage(json& root) : builder_(root, false) {}

    bool null() { return builder_.null() && member(); }
    bool boolean(bool value) { return builder_.boolean(value) && member(); }
    bool number_integer(number_integer_t value) { return builder_.number_integer(value) && member(); }
    bool number_unsigned(number_unsigned_t value) { return builder_.number_unsigned(value) && member(); }
    bool number_float(number_float_t value, const string_t& text) {
        return builder_.number_float(value, text) && member();
    }
    bool string(string_t& value) { return builder_.string(value) && member(); }
    bool binary(binary_t& value) { return builder_.binary(value) && member(); }
    bool start_object(std::size_t count) { return ++depth_ <= maxNestingDepth && builder_.start_object(count); }
    bool key(string_t& name) {
        if (depth_ == 1) key_ = name;
        return builder_.key(name);
    }
    bool end_object() { return builder_.end_object() && ended(); }
    // Settings are an object: a list at the top holds none.
    bool start_array(std::size_t count) {
        return depth_ > 0 && ++depth_ <= maxNestingDepth && builder_.start_array(count);
    }
    bool end_array() { return builder_.end_array() && ended(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::vector<std::string> whole;  // the top-level members read to their end

private:
    bool member() {
        if (depth_ == 1) whole.push_back(key_);
        return depth_ > 0;
    }
    bool ended() {
        --depth_;
        return member() || depth_ == 0;
    }

    nlohmann::detail::json_sax_dom_parser<json> builder_;
    int depth_ = 0;
    std::string key_;
};

nlohmann::json readableMembers(const std::string& text) {
    nlohmann::json partial;
    MemberSalvage salvage(partial);
    nlohmann::json::sax_parse(text, &salvage, nlohmann::json::input_format_t::json, true);
    nlohmann::json kept = nlohmann::json::object();
    if (!partial.is_object()) return kept;
    for (const auto& name : salvage.whole)
        if (auto found = partial.find(name); found != partial.end()) kept[name] = *found;
    return kept;
}

// The identity of one version of a file: replaced files get a new inode,
// rewritten ones a new size or time.
template <class Stamp>
Stamp stampFrom(const struct stat& st) {
    return Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                 static_cast<std::int64_t>(st.st_size),
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                 static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Every agent's call asks for the standard store, some several times: once
// it is made it is read without the lock, which guards only making it and
// tests' putting another in its place.
std::mutex standardMutex;
std::shared_ptr<UserDefaults> standardFile;
std::atomic<std::shared_ptr<UserDefaults>> standardNow;  // the test's store, else the file's once made

}  // namespace

nlohmann::json UserDefaults::salvaged(const std::string& text) { return readableMembers(text); }

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    if (auto now = standardNow.load()) return now;
    std::lock_guard lock(standardMutex);
    if (auto now = standardNow.load()) return now;
    if (!standardFile) standardFile = file(standardPath());
    standardNow.store(standardFile);
    return standardFile;
}

void UserDefaults::setStandardForTesting(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard lock(standardMutex);
    standardNow.store(defaults ? std::move(defaults) : standardFile);
}

std::shared_ptr<UserDefaults> UserDefaults::inMemory() { return std::shared_ptr<UserDefaults>(new UserDefaults()); }

std::shared_ptr<UserDefaults> UserDefaults::file(std::filesystem::path path) {
    std::shared_ptr<UserDefaults> defaults(new UserDefaults());
    defaults->path_ = std::move(path);
    std::lock_guard lock(defaults->mutex_);
    defaults->load();
    return defaults;
}

std::filesystem::path UserDefaults::standardPath() { return paths::config() / "Tolvane" / "defaults.json"; }

void UserDefaults::load(bool holdingFolderLock) const {
    loadFile(holdingFolderLock);
    for (const auto& [key, value] : unsaved_) {
        if (value)
            values_[key] = *value;
        else
            values_.erase(key);
    }
}

namespace {

// What a damaged settings file still gave the app, for the words that say so.
std::string whatWasKept(const nlohmann::json& kept) {
    if (kept.empty()) return "Tolvane starts with its default settings";
    return fmt::format("the {} setting{} it still held {} kept, the others are back to their defaults", kept.size(),
                       kept.size() == 1 ? "" : "s", kept.size() == 1 ? "is" : "are");
}

}  // namespace

void UserDefaults::loadFile(bool holdingFolderLock) const {
    const fs::path& path = *path_;
    std::optional<FileStamp> stamp;
    // Settings another user wrote, or could have, are never the user's: a
    // file of theirs, one others may change, or one in a folder others may
    // change (theirs to put there).
    std::optional<std::string> foreign;
    auto stored = StoredFile::read(
        path, StoredFile::settingsLimit,
        [&](const struct stat& st) {
            stamp = stampFrom<FileStamp>(st);
            foreign = notTheUsersAlone(st, 022);
            return foreign;
        },
        StoredFile::Links::followedToTheUsersOwn);
    target_ = stored.state == StoredFile::State::read ? stored.target : path;
    if (stored.state == StoredFile::State::read)
        for (const auto& file : {path, stored.target})
            if (!foreign) foreign = inAFolderOthersMayChange(file);
    if (stored.leadsNowhere) return keepLinkLeadingNowhere(stored.target);
    if (stored.state == StoredFile::State::missing) {
        values_ = nlohmann::json::object();
        stamp_.reset();
        unreadable_ = false;
        return;
    }
    if (foreign) return keepForeign(*foreign, stamp);
    if (stored.state == StoredFile::State::read) {
        nlohmann::json parsed = readJson(stored.bytes);
        if (!parsed.is_discarded() && parsed.is_object()) {
            values_ = std::move(parsed);
            stamp_ = stamp;
            if (unreadable_) trouble_.reset();
            unreadable_ = false;
            return;
        }
    }
    // A file the system won't let this user read may be a good one (made
    // by a run as root, its mode changed): it stays as it is, unwritten,
    // while the app runs on what it holds in memory, until it is mended.
    // (A socket in its place can't be opened at all: that is no file.)
    if (stored.error != 0 && stored.error != ENXIO) return keepUnreadable(stored.error);
    // Decide about a bad file only while no other writer can replace it, so
    // that a good file written in the meantime is never the one moved aside.
    if (!holdingFolderLock) {
        try {
            FolderLock lock(path.parent_path());
            loadFile(true);
            return;
        } catch (const std::system_error&) {
        }
    }
    unreadable_ = false;
    // What of it is still whole is kept, and saved at once in a new file,
    // so that no later change has only the defaults to start from.
    nlohmann::json kept = stored.state == StoredFile::State::read ? readableMembers(stored.bytes)
                                                                  : nlohmann::json::object();
    const auto aside = moveAside(path);
    const std::string damage = stored.state == StoredFile::State::refused
                                   ? fmt::format("{} {}", path.string(), stored.refusal)
                                   : fmt::format("Tolvane's settings file {} is damaged", path.string());
    trouble_ = fmt::format("{}: {}; {}.", damage,
                           aside ? "it is kept as " + aside->string() : std::string("it couldn't be moved aside"),
                           whatWasKept(kept));
    tellStandardError(fmt::format("defaults: {}\n", *trouble_));
    values_ = kept;
    stamp_.reset();
    if (kept.empty()) return;
    try {
        writeAtomically(path, writeJson(kept, JsonStyle{.sortedKeys = true, .pretty = true, .escapeSlashes = false}) + "\n");
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0) stamp_ = stampFrom<FileStamp>(st);
    } catch (const std::system_error& error) {
        // Kept in this store until a save succeeds, as any unsaved change is.
        for (const auto& [key, value] : kept.items()) unsaved_[key] = value;
        saveFailure_ = error.code().message();
    }
}

void UserDefaults::keepUnreadable(int error) const {
    const fs::path& path = *path_;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) stamp_ = stampFrom<FileStamp>(st);
    const bool denied = error == EACCES || error == EPERM;
    if (!unreadable_)
        trouble_ = fmt::format(
            "Tolvane can't read its settings file {} ({}), so it runs on settings kept in memory and saves no "
            "change there until it can: {}, and start Tolvane again.",
            path.string(), std::strerror(error),
            denied ? fmt::format("let this user read and write it (chmod u+rw {}, or chown it to this user as root)",
                                 path.string())
                   : std::string("check the disk it is on, or move the file away"));
    unreadable_ = true;
    keptBecause_ = "this user may not read it";
}

void UserDefaults::keepLinkLeadingNowhere(const fs::path& target) const {
    values_ = nlohmann::json::object();
    stamp_.reset();
    if (!unreadable_ || keptBecause_.rfind("its link", 0) != 0)
        trouble_ = fmt::format(
            "Tolvane's settings file {} is a link to {}, which isn't there now, so Tolvane runs on its default "
            "settings kept in memory and saves no change there; the link is kept, and the settings are read from "
            "there once the file is back.",
            path_->string(), target.string());
    unreadable_ = true;
    keptBecause_ = "its link leads to " + target.string() + ", which isn't there now";
}

void UserDefaults::keepForeign(const std::string& why, const std::optional<FileStamp>& stamp) const {
    stamp_ = stamp;
    keptBecause_ = why;
    trouble_ = fmt::format(
            "Tolvane doesn't take {} as its settings ({}), so it runs on settings kept in memory and saves no change "
            "there: remove the file, or make it and its folder this user's alone (chmod go-w), and start Tolvane "
            "again.",
            path_->string(), why);
    unreadable_ = true;
}

std::optional<std::string> UserDefaults::fileTrouble() const {
    std::lock_guard lock(mutex_);
    return trouble_;
}

bool UserDefaults::fileTroubleWasTold() const {
    std::lock_guard lock(mutex_);
    return trouble_ && !unreadable_;
}

void UserDefaults::save() {
    // Through the link the file was read by, to the file it leads to.
    const fs::path& path = target_.empty() ? *path_ : target_;
    writeAtomically(path, writeJson(values_, JsonStyle{.sortedKeys = true, .pretty = true, .escapeSlashes = false}) + "\n");
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        stamp_ = stampFrom<FileStamp>(st);
    } else {
        stamp_.reset();
    }
}

std::optional<UserDefaults::FileStamp> UserDefaults::fileStamp() const {
    if (!path_) return std::nullopt;
    struct stat st{};
    if (::stat(path_->c_str(), &st) != 0) return std::nullopt;
    return stampFrom<FileStamp>(st);
}

void UserDefaults::refresh() const { refresh(fileStamp()); }

void UserDefaults::refresh(const std::optional<FileStamp>& now) const {
    if (path_ && now != stamp_) load();
}

void UserDefaults::update(const std::function<void(nlohmann::json&)>& mutate) {
    std::vector<std::string> changed;
    std::function<void(const std::string&)> handler;
    std::function<void(const std::string&)> failureHandler;
    std::string failureSentence;
    {
        std::lock_guard lock(mutex_);
        std::optional<FolderLock> folderLock;
        std::string failure;
        if (path_) {
            try {
                // The settings may hold tokens: their folder is the user's own.
                makeOwnerOnlyFolders(path_->parent_path());
                folderLock.emplace(path_->parent_path());
                load(true);
            } catch (const std::system_error& e) {
                tellStandardError(fmt::format("defaults: {}\n", e.what()));
                failure = e.code().message();
            }
        }
        nlohmann::json before = values_;
        mutate(values_);
        std::set<std::string> keys;
        for (auto& [k, v] : before.items()) keys.insert(k);
        for (auto& [k, v] : values_.items()) keys.insert(k);
        for (const auto& k : keys) {
            auto a = before.find(k);
            auto b = values_.find(k);
            bool same = (a == before.end()) == (b == values_.end()) && (a == before.end() || *a == *b);
            if (!same) changed.push_back(k);
        }
        if (!changed.empty() && path_) {
            bool saved = false;
            if (folderLock && unreadable_) {
                failure = keptBecause_;
            } else if (folderLock) {
                try {
                    save();
                    saved = true;
                } catch (const std::exception& e) {
                    // The system's reason, not the temporary file's name.
                    const auto* system = dynamic_cast<const std::system_error*>(&e);
                    failure = system ? system->code().message() : e.what();
                    tellStandardError(
                        fmt::format("defaults: cannot save {}: {}\n", path_->string(), failure));
                }
            }
            if (saved) {
                unsaved_.clear();
                saveFailureTold_ = false;
            } else {
                // Of a file kept unwritten, its trouble, told where the user
                // looks as the app starts, says already that no change is
                // saved there.
                if (!saveFailureTold_ && onSaveFailure_ && !unreadable_) {
                    saveFailureTold_ = true;
                    failureHandler = onSaveFailure_;
                    failureSentence = saveFailureSentence(failure);
                }
                saveFailure_ = failure;
                // The change stays in this store, over whatever the file says,
                // until a save succeeds.
                for (const auto& key : changed) {
                    const auto value = values_.find(key);
                    unsaved_[key] = value == values_.end() ? std::nullopt : std::optional(*value);
                }
            }
        }
        handler = onChange_;
    }
    if (handler)
        for (const auto& key : changed) handler(key);
    if (failureHandler) failureHandler(failureSentence);
}

std::optional<nlohmann::json> UserDefaults::object(const std::string& key) const {
    // The file is looked at before the lock is taken: every thread reads
    // settings (each agent's call, some several times), and a look under
    // the lock would have them take turns at the file system.
    const auto now = fileStamp();
    std::lock_guard lock(mutex_);
    if (auto it = arguments_.find(key); it != arguments_.end()) return it->second;
    refresh(now);
    if (auto it = values_.find(key); it != values_.end()) return *it;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return std::nullopt;
}

void UserDefaults::set(const std::string& key, nlohmann::json value) {
    // Storing nothing removes the key, as storing nil does on the platform.
    if (value.is_null()) return remove(key);
    update([&](nlohmann::json& values) { values[key] = std::move(value); });
}

void UserDefaults::change(const std::string& key, const std::function<void(nlohmann::json&)>& mutate) {
    update([&](nlohmann::json& values) {
        nlohmann::json entry = values.contains(key) ? values[key] : nlohmann::json();
        mutate(entry);
        if (entry.is_null())
            values.erase(key);
        else
            values[key] = std::move(entry);
    });
}

std::optional<std::string> UserDefaults::unsavedBecause(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (!unsaved_.contains(key)) return std::nullopt;
    return saveFailure_;
}

void UserDefaults::remove(const std::string& key) {
    update([&](nlohmann::json& values) { values.erase(key); });
}

bool UserDefaults::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    refresh();
    return values_.contains(key);
}

std::vector<std::string> UserDefaults::keys() const {
    std::lock_guard lock(mutex_);
    refresh();
    std::vector<std::string> out;
    for (auto& [k, v] : values_.items()) out.push_back(k);
    return out;
}

void UserDefaults::removeAll() {
    update([](nlohmann::json& values) { values = nlohmann::json::object(); });
}

void UserDefaults::setArguments(std::map<std::string, nlohmann::json> arguments) {
    std::lock_guard lock(mutex_);
    arguments_ = std::move(arguments);
}

std::map<std::string, nlohmann::json> UserDefaults::arguments() const {
    std::lock_guard lock(mutex_);
    return arguments_;
}

void UserDefaults::registerDefaults(const std::map<std::string, nlohmann::json>& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : defaults) registered_[k] = v;
}

namespace {

// A command line gives every value as text: "-mcpPort 9000" means the number
// and "-liveStream YES" the Boolean, as typed readers of the argument domain
// take them. Stored values keep their types strictly.
std::optional<std::int64_t> userDefaultsArgumentInteger(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || rest != end || text.empty()) return std::nullopt;
    return value;
}

std::optional<bool> userDefaultsArgumentBoolean(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text == "yes" || text == "true") return true;
    if (text == "no" || text == "false") return false;
    if (auto number = userDefaultsArgumentInteger(text)) return *number != 0;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> UserDefaults::argumentText(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = arguments_.find(key);
    if (it == arguments_.end() || !it->second.is_string()) return std::nullopt;
    return it->second.get<std::string>();
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
    if (auto text = argumentText(key)) return userDefaultsArgumentBoolean(*text);
    auto v = object(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
    if (auto text = argumentText(key)) return userDefaultsArgumentInteger(*text);
    auto v = object(key);
    if (!v) return std::nullopt;
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_float()) {
        // A whole number written with a fraction ("3.0") still reads as 3.
        double d = v->get<double>();
        if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::number(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::optional<std::map<std::string, std::string>> UserDefaults::stringMap(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (auto& [k, e] : v->items()) {
        if (!e.is_string()) return std::nullopt;
        out.emplace(k, e.get<std::string>());
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> UserDefaults::data(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_string()) return std::nullopt;
    return base64Decode(v->get_ref<const std::string&>());
}

void UserDefaults::setData(const std::string& key, const std::vector<std::uint8_t>& bytes) {
    set(key, base64Encode(bytes));
}

void UserDefaults::setOnChange(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    onChange_ = std::move(handler);
}

std::string UserDefaults::saveFailureSentence(const std::string& failure) const {
    return fmt::format("Tolvane couldn't save a change of its settings in {} ({}): the change holds while Tolvane "
                       "runs, and is saved with the next change once it can be.",
                       path_->string(), failure);
}

void UserDefaults::setOnSaveFailure(std::function<void(const std::string&)> handler) {
    std::string sentence;
    {
        std::lock_guard lock(mutex_);
        onSaveFailure_ = std::move(handler);
        // A change that couldn't be saved before anyone listened (as the
        // app started) is told to the first who does; of a file kept
        // unwritten, its trouble says so already.
        if (!onSaveFailure_ || saveFailureTold_ || unsaved_.empty() || !path_ || unreadable_) return;
        saveFailureTold_ = true;
        sentence = saveFailureSentence(saveFailure_);
        handler = onSaveFailure_;
    }
    handler(sentence);
}

}  // namespace tolvane
