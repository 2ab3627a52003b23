#pragma once
// What is fixed about the exchange between the command-line tool and the
// running app: the protocol version, the private folder, the names of the
// request and response files, the identifiers both accept, the notification
// names, and how one file is written (whole, private to the user) and read.
//
//   CLIChannel::prepare(folder);
//   CLIChannel::write(request, CLIChannel::requestURL(request.id, folder));
//   auto answer = CLIChannel::read<CLIResponse>(CLIChannel::responseURL(id, folder));
//
// Every file is compact JSON with sorted keys and plain slashes. Nothing
// here keeps state; any thread may call it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct CLIChannel {
    static constexpr int version = 1;

    // "<bundle id>.cli.request" and "<bundle id>.cli.response".
    static std::string requestName(const std::string& bundleID);
    static std::string responseName(const std::string& bundleID);

    // "TOLVANE_CLI_DIR" when set and not empty, taken as it stands;
    // otherwise "Tolvane/cli" in the user's data folder. Worked out on every
    // call; nothing is created.
    static std::filesystem::path directory();

    // Canonical UUID text of either case: 8-4-4-4-12 hexadecimal digits.
    static bool isValidID(std::string_view candidate);

    // The identifier is not checked here: a side that takes one from outside
    // checks it with isValidID first.
    static std::filesystem::path requestURL(const std::string& id, const std::filesystem::path& folder);
    static std::filesystem::path responseURL(const std::string& id, const std::filesystem::path& folder);
    // "<id>.waiting": made by the tool before its request and locked (flock)
    // for as long as it waits for the answer. Left unlocked when the tool
    // gave up on a claimed request, so that the app, whose answer then comes
    // too late for anyone, removes the answer and the mark.
    static std::filesystem::path waitingURL(const std::string& id, const std::filesystem::path& folder);
    // Whether the caller of the request gave up on it: its waiting mark is
    // there and nobody holds it. False when there is no mark (a tool that
    // makes none) or it is held.
    static bool callerGaveUp(const std::string& id, const std::filesystem::path& folder);
    // The request's identifier when the name is a waiting mark's
    // ("<UUID>.waiting"); nothing otherwise.
    static std::optional<std::string> waitingMarkID(std::string_view name);

    // The most a request file may hold. Real requests are a few hundred
    // bytes (a tool's arguments included); a bigger file is refused unread.
    static constexpr std::uint64_t maxRequestBytes = 16 * 1024 * 1024;

    // Makes the folder (and missing parents) and narrows it to mode 0700.
    // A folder that is a symbolic link (its target untouched) or belongs to
    // another user is refused (EPERM), so nobody else can read or plant
    // requests, nor have this side change or sweep a folder of theirs.
    // Throws std::filesystem::filesystem_error whose what() is a sentence
    // naming the folder as `name` says ("Couldn't create the exchange
    // folder (/path): Permission denied.").
    static void prepare(const std::filesystem::path& folder, std::string_view name = "the exchange folder");
    // A file system error as a sentence for people: the one this channel
    // made, else "Couldn't use <path>: <reason>."
    static std::string sentence(const std::filesystem::filesystem_error& error);

    // Whether a name is one the exchange writes: "<UUID>.request.json",
    // "<UUID>.response.json" or a temporary ".<UUID>.tmp".
    static bool isExchangeFileName(std::string_view name);

    // Writes the value as ".<UUID>.tmp" (mode 0600) beside the target and
    // renames it onto the target, so readers see no file or a whole one.
    // A temporary file that can't be made throws filesystem_error
    // permission_denied naming the temporary file; a failed rename removes
    // it and throws std::system_error with the rename's errno (EIO if none).
    template <class Record>
    static void write(const Record& value, const std::filesystem::path& target);
    static void writeValue(const nlohmann::json& value, const std::filesystem::path& target);

    // The record in the file, or nothing when the file is missing, is not
    // a plain file of this user's readable by no one else, is a link, holds
    // more than maxBytes (when given), or is not JSON of the record's shape.
    template <class Record>
    static std::optional<Record> read(const std::filesystem::path& file,
                                      std::optional<std::uint64_t> maxBytes = std::nullopt);
    static std::optional<nlohmann::json> readValue(const std::filesystem::path& file,
                                                   std::optional<std::uint64_t> maxBytes = std::nullopt);

    // The exchange form of a value: compact, sorted keys, plain slashes.
    static std::string encode(const nlohmann::json& value);
};

}  // namespace tolvane
