/*
 * Keeps the undo records of slim starts on disk and names each file after the process that wrote
 * it. A process is identified by its id, start and boot, which fileName() writes and
 * fromFileName() reads back, so the two must change together. Reading decodes strictly: one bad
 * entry rejects the whole record, and the file is then moved aside instead of failing the caller.
 * Writing first makes the folder private, then replaces the file, or deletes it when nothing is
 * left to undo.
 */
#include "simulator/SlimUndoRecords.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/StoredFile.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "logging/Log.h"
#include "platform/ProcessList.h"

namespace tolvane {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The whole text must be the number: "12a", an empty text, a leading blank or "+" and a value too
// large for Int all give nothing.
template <class Int>
std::optional<Int> readDecimal(std::string_view text) {
    Int value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Throws on the first thing that doesn't fit, so no half-read record gets out; read() catches it
// and moves the file aside.
SlimUndoRecord decode(const std::string& bytes) {
    const json object = readJson(bytes, /*allowExceptions=*/true);
    if (!object.is_object()) throw std::runtime_error("The record is not a JSON object.");
    SlimUndoRecord record;
    for (const auto& [udid, value] : object.items()) {
        if (!Uuid::parse(udid)) throw std::runtime_error("\"" + udid + "\" is not a simulator's UDID.");
        if (!value.is_object() || !value.contains("previous") || !value.contains("absent"))
            throw std::runtime_error("The entry of " + udid + " lacks \"previous\" or \"absent\".");
        const json& previous = value.at("previous");
        const json& absent = value.at("absent");
        if (!previous.is_object() || !absent.is_array())
            throw std::runtime_error("The entry of " + udid + " is not of the expected type.");
        SlimUndoEntry entry;
        for (const auto& [label, flag] : previous.items()) {
            if (!flag.is_boolean()) throw std::runtime_error("\"" + label + "\" has no boolean value.");
            entry.previous[label] = flag.get<bool>();
        }
        for (const auto& label : absent) {
            if (!label.is_string()) throw std::runtime_error("An absent label is not text.");
            entry.absent.push_back(label.get<std::string>());
        }
        record[udid] = std::move(entry);
    }
    return record;
}

}  // namespace

// When the process list can't tell the start, the id stands alone with start 0 and no boot, which
// names the file "<pid>-0.json".
SlimProcess SlimProcess::current(const ProcessList& processes) {
    const auto pid = static_cast<std::int32_t>(::getpid());
    return running(pid, processes).value_or(SlimProcess{pid, 0, {}});
}

std::optional<SlimProcess> SlimProcess::running(std::int32_t pid, const ProcessList& processes) {
    const auto start = processes.start(pid);
    if (!start) return std::nullopt;
    // The dashes have to go because fromFileName() splits at them, and the letters become lower
    // case because it accepts no others.
    std::string boot;
    for (char c : start->bootID)
        if (c != '-') boot.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return SlimProcess{pid, static_cast<std::int64_t>(start->ticks), std::move(boot)};
}

// Without a boot, `started` is wall-clock microseconds and is compared with startTime(); with one,
// it is ticks and is compared through running(). The two units must not be mixed, or a live
// process would look dead.
bool SlimProcess::isAlive(const ProcessList& processes) const {
    if (boot.empty()) {
        const auto start = processes.startTime(pid);
        return start && static_cast<std::int64_t>(*start) == started;
    }
    const auto now = running(pid, processes);
    return now && *now == *this;
}

std::string SlimProcess::fileName() const {
    return std::to_string(pid) + "-" + std::to_string(started) + (boot.empty() ? "" : "-" + boot) + ".json";
}

std::optional<SlimProcess> SlimProcess::fromFileName(std::string_view name) {
    std::string rest(name);
    // Only ".json" is taken out, so a record moved aside, "812-5000.json.unreadable", leaves
    // "5000.unreadable" as its second piece, which is no number: it names no process.
    for (auto at = rest.find(".json"); at != std::string::npos; at = rest.find(".json")) rest.erase(at, 5);
    std::vector<std::string_view> pieces;
    // The pieces are views into `rest`, which must stay unchanged until they have been read.
    std::string_view view(rest);
    while (!view.empty()) {
        const auto dash = view.find('-');
        const auto piece = view.substr(0, dash);
        // Empty pieces are skipped, so "812--5000" reads like "812-5000" and a minus sign never
        // reaches the number parser.
        if (!piece.empty()) pieces.push_back(piece);
        if (dash == std::string_view::npos) break;
        view.remove_prefix(dash + 1);
    }
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    const auto pid = readDecimal<std::int32_t>(pieces[0]);
    const auto started = readDecimal<std::int64_t>(pieces[1]);
    if (!pid || !started) return std::nullopt;
    std::string boot;
    if (pieces.size() == 3) {
        if (pieces[2].size() != 32 || pieces[2].find_first_not_of("0123456789abcdef") != std::string_view::npos)
            return std::nullopt;
        boot = pieces[2];
    }
    return SlimProcess{*pid, *started, std::move(boot)};
}

namespace SlimUndoRecords {

fs::path defaultFolder() { return paths::tolvaneSupport() / "slim-simulators"; }

// lstat looks at the path itself, so a link to a private folder doesn't pass. The mask 077 covers
// all group and other bits: mode 0750 leaves 050 and fails.
bool isPrivateFolder(const fs::path& folder) {
    struct stat st{};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

void preparePrivateFolder(const fs::path& folder) {
    // Each folder made on the way gets 0700, like the records folder itself.
    fs::path made;
    for (const auto& part : folder) {
        made /= part;
        // A part that exists already is accepted here with the mode it has. EEXIST also comes back
        // for a file or a link, which is why the last part is looked at again below.
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            throw TolvaneError("Couldn't create " + made.string() + ": " + std::strerror(errno));
    }
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw TolvaneError(folder.string() + " isn't a folder of this user's");
    // Reached only for a real folder of this user's, since chmod would follow a link.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        throw TolvaneError("Couldn't close " + folder.string() + " to others: " + std::strerror(errno));
}

SlimUndoRecord read(const fs::path& file) {
    std::error_code ec;
    const auto stored = StoredFile::read(file, StoredFile::recordLimit);
    if (stored.state == StoredFile::State::missing) return {};
    // One this user may not open may well be a good record: it stays where
    // it is for a later process to put back.
    if (stored.state == StoredFile::State::refused && stored.error != 0) {
        Log::info("slim: a record isn't read: " + stored.sentence(file));
        return {};
    }
    try {
        if (stored.state != StoredFile::State::read) throw std::runtime_error(stored.sentence(file));
        return decode(stored.bytes);
    } catch (const std::exception& error) {
        fs::path aside = file;
        aside += ".unreadable";
        // An earlier file set aside under this name is replaced. Errors of both steps are dropped,
        // as the record counts as empty either way.
        fs::remove(aside, ec);
        fs::rename(file, aside, ec);
        Log::info("slim: moved an unreadable record aside (" + aside.filename().string() + "): " + error.what());
        return {};
    }
}

void write(const SlimUndoRecord& record, const fs::path& file) {
    // Deleting a file that isn't there is no error, so an empty record can be written repeatedly.
    if (record.empty()) {
        std::error_code ec;
        fs::remove(file, ec);
        return;
    }
    json object = json::object();
    for (const auto& [udid, entry] : record) {
        json previous = json::object();
        for (const auto& [label, flag] : entry.previous) previous[label] = flag;
        object[udid] = {{"previous", previous}, {"absent", entry.absent}};
    }
    // Has to come before the write, so that the record never lands in a folder others can open; a
    // throw here leaves the old file as it was.
    preparePrivateFolder(file.parent_path());
    writeOwnerOnlyFile(file, writeJson(object, {.sortedKeys = false, .pretty = false, .escapeSlashes = false}));
}

}  // namespace SlimUndoRecords

}  // namespace tolvane
