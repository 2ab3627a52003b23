#pragma once
// The undo records of slim starts: one JSON file per app process,
// "<pid>-<started>-<boot>.json", holding for each simulator the state of
// every launchd entry that process changed, so that another process can put
// the entries back after a crash. The folder is private to the user: made with
// mode 0700 and used only while it is a real folder owned by this user that
// no one else can open.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ProcessList.h"

namespace tolvane {

// What one simulator's entries were before this process first changed them.
struct SlimUndoEntry {
    std::map<std::string, bool> previous;  // label → its boolean value
    std::vector<std::string> absent;       // labels that held no boolean

    bool operator==(const SlimUndoEntry&) const = default;
};

// Simulator UDID → its entry.
using SlimUndoRecord = std::map<std::string, SlimUndoEntry>;

// One process: its id, the boot it runs in and its start in clock ticks
// after that boot, so that a later process with the same id, in this boot or
// another, is told apart, and a step of the wall clock changes nothing.
// Records of older builds name a process by its id and its start in
// microseconds since 1970 alone; they are judged as they were written, by
// that start (which the kernel moves when the wall clock is stepped).
struct SlimProcess {
    std::int32_t pid = 0;
    // Clock ticks after boot; in a record of an older build (no boot),
    // microseconds since 1970. 0 when it can't be read.
    std::int64_t started = 0;
    // The boot id as 32 lower-case hex digits; empty in a record of an older build.
    std::string boot = {};

    static SlimProcess current(const ProcessList& processes = ProcessList::machine());
    // The process that runs as `pid` now; nothing when none does.
    static std::optional<SlimProcess> running(std::int32_t pid,
                                              const ProcessList& processes = ProcessList::machine());
    // The same process still runs.
    bool isAlive(const ProcessList& processes = ProcessList::machine()) const;

    // "<pid>-<started>-<boot>.json"; "<pid>-<started>.json" without a boot.
    std::string fileName() const;
    // The process a record file is named after: the name without every
    // ".json", split at "-", must give a 32-bit and a 64-bit number, then
    // either nothing (a record of an older build) or a boot id of 32
    // lower-case hex digits.
    static std::optional<SlimProcess> fromFileName(std::string_view name);

    bool operator==(const SlimProcess&) const = default;
};

namespace SlimUndoRecords {

// $XDG_DATA_HOME/Tolvane/slim-simulators.
std::filesystem::path defaultFolder();

// Makes the folder (0700, intermediate folders included) when missing and
// checks that it is a folder of this user's that no one else can open;
// a folder of this user's that is open to others is closed to them. Throws
// when the folder can't be made or belongs to someone else.
void preparePrivateFolder(const std::filesystem::path& folder);
// The folder exists, is a real folder owned by this user and closed to others.
bool isPrivateFolder(const std::filesystem::path& folder);

// The record in the file; empty when there is none. What is no record of its
// kind (a FIFO, a link, a folder, more than a record's bound) or doesn't
// decode (an entry whose key is not a UUID included) is moved aside to
// "<name>.unreadable", logged, and counts as empty; a file this user may not
// open is logged, counts as empty and stays where it is.
SlimUndoRecord read(const std::filesystem::path& file);
// Writes the record (compact JSON, atomically) into its private folder; an
// empty record deletes the file instead. Throws when it can't be written.
void write(const SlimUndoRecord& record, const std::filesystem::path& file);

}  // namespace SlimUndoRecords

}  // namespace tolvane
