/*
 * Switches launchd jobs off or on in one simulator's stored list and later reverses that from an
 * undo record. A call to prepare works out only the labels whose value has to change, notes their
 * former values and then updates the store. Both restore and restoreInterrupted hand such notes to
 * putBack, the first for this process's own record, the second for records of processes that have
 * ended. These three public methods do their work under the same lock, so a read of the list or
 * record and the write that follows aren't interleaved with another call on this object.
 */
#include "simulator/SimulatorSlimmer.h"

#include <algorithm>

#include "foundation/TolvaneError.h"
#include "logging/Log.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

std::string describe(const std::exception& error) {
    if (const auto* localized = dynamic_cast<const AppLocalizedError*>(&error)) return localized->localizedMessage();
    return error.what();
}

}  // namespace

SimulatorSlimmer::SimulatorSlimmer(SimulatorLaunchdStore store, fs::path records, SimulatorSlimCatalog catalog)
    : store_(std::move(store)), records_(std::move(records)), catalog_(std::move(catalog)),
      owner_(SlimProcess::current()) {}

bool SimulatorSlimmer::prepare(const std::string& udid, bool slim, const std::set<std::string>& turnOff) {
    return lock_.around([&] {
        const auto current = store_.read(udid);
        // Keeps three cases apart: off (true), on (false) and no entry at all (nullopt).
        const auto valueOf = [&](const std::string& label) -> std::optional<bool> {
            const auto found = current.find(label);
            return found == current.end() ? std::nullopt : std::optional<bool>(found->second);
        };
        SimulatorLaunchdStore::Changes changes;
        if (slim) {
            // A label without an entry also differs from true, so it is switched off and noted as
            // absent.
            for (const auto& label : turnOff)
                if (valueOf(label) != true) changes[label] = true;
        } else {
            // Here a label without an entry is skipped, so a full start adds no entries for jobs
            // the list never mentioned.
            for (const auto& label : catalog_.managed())
                if (valueOf(label) == true) changes[label] = false;
        }
        if (changes.empty()) return false;

        const fs::path file = recordFile();
        auto record = SlimUndoRecords::read(file);
        SlimUndoEntry& entry = record[udid];
        for (const auto& [label, value] : changes) {
            (void)value;
            // Two prepares may come before one restore. If a managed label has no entry, a slim
            // start sets it to true and notes it as absent; a full start then sets it to false but
            // keeps that note, so the label goes back to absent, not to true.
            const bool known = entry.previous.contains(label) ||
                               std::find(entry.absent.begin(), entry.absent.end(), label) != entry.absent.end();
            if (known) continue;  // the state before the first change stays
            if (const auto before = valueOf(label))
                entry.previous[label] = *before;
            else
                entry.absent.push_back(label);
        }
        SlimUndoRecords::write(record, file);
        store_.update(udid, changes);
        return true;
    });
}

// Takes no lock itself; callers already hold it. Failure is returned, not thrown, so that they can
// keep the entry.
bool SimulatorSlimmer::putBack(const std::string& udid, const SlimUndoEntry& entry) {
    SimulatorLaunchdStore::Changes changes;
    for (const auto& [label, value] : entry.previous) changes[label] = value;
    for (const auto& label : entry.absent) changes[label] = std::nullopt;
    try {
        store_.update(udid, changes);
        return true;
    } catch (const std::exception& error) {
        Log::info("slim: couldn't put " + udid + "'s launchd store back: " + describe(error));
        return false;
    }
}

void SimulatorSlimmer::restore(const std::string& udid, bool keepingRecord) {
    lock_.around([&] {
        const fs::path file = recordFile();
        auto record = SlimUndoRecords::read(file);
        const auto found = record.find(udid);
        if (found == record.end()) return;
        if (!putBack(udid, found->second) || keepingRecord) return;
        record.erase(found);
        try {
            SlimUndoRecords::write(record, file);
        } catch (const std::exception&) {
            // The entry is put back already; a second put-back changes nothing.
        }
    });
}

std::set<std::string> SimulatorSlimmer::restoreInterrupted() {
    return lock_.around([&] {
        std::set<std::string> restored;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(records_, ec))) return restored;
        // Records in a folder that others can change are not acted on.
        if (!SlimUndoRecords::isPrivateFolder(records_)) {
            Log::info("slim: left the records in " + records_.string() + " alone: it isn't a private folder");
            return restored;
        }
        std::vector<fs::path> files;
        // The paths are gathered first because the loop below writes records into this same
        // folder.
        for (fs::directory_iterator it(records_, ec), end; !ec && it != end; it.increment(ec))
            files.push_back(it->path());
        for (const auto& file : files) {
            const std::string name = file.filename().string();
            if (!name.ends_with(".json")) continue;
            const auto process = SlimProcess::fromFileName(name);
            // A live process may still be between its prepare and its restore, so its record is
            // left alone.
            if (!process || *process == owner_ || process->isAlive()) continue;
            auto record = SlimUndoRecords::read(file);
            for (auto it = record.begin(); it != record.end();) {
                if (putBack(it->first, it->second)) {
                    restored.insert(it->first);
                    // Erasing yields the next entry, so only a failed put-back needs the explicit
                    // step.
                    it = record.erase(it);
                } else {
                    ++it;
                }
            }
            try {
                SlimUndoRecords::write(record, file);
            } catch (const std::exception&) {
                // Left for the next start.
            }
        }
        return restored;
    });
}

}  // namespace tolvane
