#pragma once
// One way to read back a file the programs keep on disk (settings, the
// endpoint and its tool list, flows, the analytics events kept for the next
// launch, slim starts' undo records, the bridge's pairing identities, the
// autostart entry, the build cache's entries, the simulator tools' copies
// and their hashes, the log files, the stand-ins' records): opened without
// following a link or waiting on a FIFO, looked at through the descriptor
// opened, taken only when it is a regular file no larger than its kind
// allows. A link to /dev/zero, a FIFO or a file of gigabytes in such a
// file's place is refused at once, never read until memory runs out or
// waited on for ever (of a log, where the newest part is what is shown, a
// file too large gives that part alone).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace tolvane {

struct StoredFile {
    enum class State {
        read,     // `bytes` holds it all
        missing,  // nothing there
        refused,  // something there that is not to be read as this file: `refusal` says why
    };

    // The bounds of the kinds: a few MiB hold any settings file or list the
    // programs write; a small record is far smaller.
    static constexpr std::size_t settingsLimit = 4 << 20;
    static constexpr std::size_t recordLimit = 1 << 20;

    State state = State::missing;
    std::string bytes;
    // What is wrong with it, to follow its path: "is a FIFO, not a regular
    // file". Empty unless refused.
    std::string refusal;
    // What the user does about it: "remove it, or put a regular file in
    // its place".
    std::string remedy;
    // The system's error when it couldn't be opened or read (EACCES): that
    // file is there and refused, but may well be a good one.
    int error = 0;

    // What a look at the opened file can add, given its status: a refusal
    // of the same form, or nothing to take it.
    using Vet = std::function<std::optional<std::string>(const struct stat&)>;

    // What a symbolic link in the file's place is.
    enum class Links {
        refused,
        // The file it leads to, when that is a regular file of this user's
        // and the link is this user's too: how dotfile managers keep
        // settings. A link to anything else is refused as ever.
        followedToTheUsersOwn,
        // Wherever it leads, still only to a regular file: for a file the
        // system or the user names, no file of the programs' own (under
        // /proc, a route the user picks, a disk image's parts), read with
        // the same bound and never waited on.
        followed,
    };

    // The file read: the one asked for, or the file its link leads to (its
    // path with every link resolved), where a change to it is written.
    std::filesystem::path target;

    // A tail read left out the file's start: `bytes` are its last ones.
    bool cut = false;

    // With links followed to the user's own: a link of this user's in the
    // file's place that leads to nothing right now (a dotfiles checkout not
    // yet made, a drive not mounted). The state is `missing` and `target`
    // where the link leads; the link is the user's, to be left as it is,
    // and nothing written in its place.
    bool leadsNowhere = false;

    // The whole file when it is a regular file, not a link, of at most
    // `limit` bytes and passing `vet`. Never blocks on what is there, and
    // never holds more than `limit` bytes of it.
    static StoredFile read(const std::filesystem::path& file, std::size_t limit, const Vet& vet = {},
                           Links links = Links::refused);

    // What takes a file's bytes piece by piece, in order, as they are read.
    using Take = std::function<void(std::string_view)>;

    // As `read`, for a file that is only to be gone through once (hashed)
    // and may be too large to hold: its bytes go to `take` as they are read
    // and `bytes` stays empty. Refused as `read` refuses; a file that reads
    // on past `limit` is refused after `take` had its first `limit` bytes.
    static StoredFile scan(const std::filesystem::path& file, std::size_t limit, const Take& take,
                           const Vet& vet = {}, Links links = Links::refused);

    // As `read`, for a file whose newest part is what is wanted (a log
    // shown): of one larger than `limit`, its last `limit` bytes, `cut`
    // set. Refused as `read` refuses, except for its size.
    static StoredFile tail(const std::filesystem::path& file, std::size_t limit, const Vet& vet = {},
                           Links links = Links::refused);

    // "<file> is a FIFO, not a regular file: remove it, or put a regular
    // file in its place." for a refused file, naming it and what to do;
    // empty otherwise.
    std::string sentence(const std::filesystem::path& file) const;
};

}  // namespace tolvane
