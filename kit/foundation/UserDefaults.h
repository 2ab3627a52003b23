#pragma once
// The app's settings: typed keys in one JSON file under
// $XDG_CONFIG_HOME/Tolvane/, written atomically (temporary file + rename),
// or an in-memory store for tests. Safe to use from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {

class UserDefaults {
public:
    // The process-wide store ("standard" user defaults).
    static std::shared_ptr<UserDefaults> standard();
    static void setStandardForTesting(std::shared_ptr<UserDefaults> defaults);  // nullptr: back to the file
    static std::shared_ptr<UserDefaults> inMemory();
    // What a damaged settings file still holds: its top-level members read
    // whole before the text went wrong (an object; empty when none was).
    static nlohmann::json salvaged(const std::string& text);
    static std::shared_ptr<UserDefaults> file(std::filesystem::path path);
    static std::filesystem::path standardPath();  // $XDG_CONFIG_HOME/Tolvane/defaults.json

    std::optional<nlohmann::json> object(const std::string& key) const;  // registered defaults apply
    void set(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);
    bool contains(const std::string& key) const;  // stored (not registered) values only
    std::vector<std::string> keys() const;
    void removeAll();

    // The argument domain: values for this run only (from the command line),
    // read before anything stored and never written to the file.
    void setArguments(std::map<std::string, nlohmann::json> arguments);
    std::map<std::string, nlohmann::json> arguments() const;

    // Values used when nothing is stored under the key.
    void registerDefaults(const std::map<std::string, nlohmann::json>& defaults);

    // Typed readers: a missing or mistyped value gives nullopt. Integers and
    // Booleans given as text in the argument domain read as what the text
    // says ("9000", "YES", "false").
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<std::vector<std::string>> stringArray(const std::string& key) const;
    std::optional<std::map<std::string, std::string>> stringMap(const std::string& key) const;
    // Bytes (the platform's Data): stored as base64 text.
    std::optional<std::vector<std::uint8_t>> data(const std::string& key) const;
    void setData(const std::string& key, const std::vector<std::uint8_t>& bytes);

    // Reads one entry, changes it and writes it as one step under the
    // store's locks, so two changes at once (threads or processes) both
    // land. The entry is null when absent; a null left behind removes it.
    void change(const std::string& key, const std::function<void(nlohmann::json&)>& mutate);

    // Why the key's latest change isn't in the file yet (its save failed, as
    // on a full disk: "No space left on device"), or nothing once it is
    // there, and always nothing for a store without a file.
    std::optional<std::string> unsavedBecause(const std::string& key) const;

    // What was wrong with the file as it was last read, in a sentence for
    // the person who mends it: damaged (where it was kept aside, how many
    // of its settings were kept), or unreadable to this user (how to give
    // it back); nothing while it reads well.
    std::optional<std::string> fileTrouble() const;
    // Whether that sentence was also told on standard error as the file was
    // read: a damaged file's is, an unreadable one's isn't.
    bool fileTroubleWasTold() const;

    // Called after every change with the key that changed.
    void setOnChange(std::function<void(const std::string&)> handler);
    // Called, outside the store's locks, when a change couldn't be saved
    // (a full disk), with a sentence naming the file and why, for where the
    // change was made to show: once, and again only after a save has
    // succeeded in between.
    // A change that couldn't be saved before a handler was set is told to
    // the first one set, as it is set.
    void setOnSaveFailure(std::function<void(const std::string& sentence)> handler);

private:
    // What identifies one version of the file on disk.
    struct FileStamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t changedNs = 0;  // its mode or owner too, as when an unreadable file is mended
        bool operator==(const FileStamp&) const = default;
    };

    UserDefaults() = default;
    // Under mutex_: the file's values into values_, with the changes not yet
    // saved laid over them. A file that can't be parsed, or isn't a file
    // of its kind, is moved aside under a ".corrupt" name, and what of it
    // is still whole kept; one this user may not read stays as it is, and
    // nothing is saved over it.
    void load(bool holdingFolderLock = false) const;
    void loadFile(bool holdingFolderLock) const;
    // Under mutex_: the file can't be read (the system's `error`): it stays
    // as it is, unwritten, until it is mended.
    void keepUnreadable(int error) const;
    // Under mutex_: the file is one another user wrote or could have
    // (`why`): it stays as it is, unread and never written over, as one
    // this user may not read does.
    void keepForeign(const std::string& why, const std::optional<FileStamp>& stamp) const;
    // Under mutex_: the file is a link of the user's that leads to nothing
    // now (`target` isn't there): the link stays as it is, unwritten, and
    // the app runs on the defaults until the file it leads to is there.
    void keepLinkLeadingNowhere(const std::filesystem::path& target) const;
    void save();     // under mutex_ and the folder lock
    // "Tolvane couldn't save a change of its settings in <file> (<failure>): …"
    std::string saveFailureSentence(const std::string& failure) const;
    void refresh() const;  // under mutex_: reloads when another store wrote the file
    // The file's stamp now; needs no lock, so that readers at once don't
    // each wait for the others' look at the file.
    std::optional<FileStamp> fileStamp() const;
    void refresh(const std::optional<FileStamp>& now) const;  // under mutex_: with the stamp read before
    // Applies mutate to the latest stored values, writes them when they
    // changed and tells the change handler about every key that changed.
    void update(const std::function<void(nlohmann::json&)>& mutate);

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> path_;
    mutable nlohmann::json values_ = nlohmann::json::object();
    mutable std::optional<FileStamp> stamp_;
    // The keys changed since the last save that succeeded (a full disk), with
    // their values (none: removed): kept over what the file says and written
    // with the next save that succeeds, never lost to a reload.
    mutable std::map<std::string, std::optional<nlohmann::json>> unsaved_;
    // Why the last save that failed did.
    mutable std::string saveFailure_;
    // The file as it was last read: fileTrouble(), and whether it is one
    // this user may not read (then never written over).
    mutable std::optional<std::string> trouble_;
    mutable bool unreadable_ = false;
    mutable std::string keptBecause_;  // why it stays unwritten
    // Where a save goes: the file, or the file its link leads to (a dotfile
    // manager's), as it was last read.
    mutable std::filesystem::path target_;
    std::map<std::string, nlohmann::json> registered_;
    std::map<std::string, nlohmann::json> arguments_;
    // The argument domain's value for the key, when it is text.
    std::optional<std::string> argumentText(const std::string& key) const;
    std::function<void(const std::string&)> onChange_;
    std::function<void(const std::string&)> onSaveFailure_;
    bool saveFailureTold_ = false;
};

}  // namespace tolvane
