#pragma once
// Slim starts: a simulator's launchd list gets the chosen jobs switched off
// just before it boots and is put back once the boot is under way, so that
// this boot is slim while the next boot by any other tool is full again.
// Every change is noted first in this process's undo record, so that a
// crash between the two steps is repaired at the next start.
#include <filesystem>
#include <set>
#include <string>

#include "foundation/Lock.h"
#include "simulator/SimulatorLaunchdStore.h"
#include "simulator/SimulatorSlimCatalog.h"
#include "simulator/SlimUndoRecords.h"

namespace tolvane {

class SimulatorSlimmer {
public:
    using Owner = SlimProcess;

    // Takes this process as the owner; creates no file or folder.
    SimulatorSlimmer(SimulatorLaunchdStore store, std::filesystem::path records, SimulatorSlimCatalog catalog);

    // $XDG_DATA_HOME/Tolvane/slim-simulators.
    static std::filesystem::path defaultRecords() { return SlimUndoRecords::defaultFolder(); }

    const SimulatorLaunchdStore& store() const { return store_; }
    const std::filesystem::path& records() const { return records_; }
    const SimulatorSlimCatalog& catalog() const { return catalog_; }
    const Owner& owner() const { return owner_; }
    // This process's undo record file.
    std::filesystem::path recordFile() const { return records_ / owner_.fileName(); }

    // A slim start switches the jobs of `turnOff` off; a full start switches
    // the catalog's jobs back on where they are off. Notes the state before
    // in the undo record, then changes the list. False when nothing needed
    // changing. Throws when the list can't be read or the record can't be
    // written (the list is unchanged then), or when the list can't be
    // changed (the record stays and puts it back later).
    bool prepare(const std::string& udid, bool slim, const std::set<std::string>& turnOff);
    // Puts the simulator's list back as the record notes it; the entry goes
    // unless `keepingRecord`. Never throws: a list that can't be put back is
    // logged and its entry stays.
    void restore(const std::string& udid, bool keepingRecord);
    // Puts back the entries of every record left by a process that no longer
    // runs, and returns the UDIDs put back. Never throws.
    std::set<std::string> restoreInterrupted();

private:
    bool putBack(const std::string& udid, const SlimUndoEntry& entry);

    SimulatorLaunchdStore store_;
    std::filesystem::path records_;
    SimulatorSlimCatalog catalog_;
    Owner owner_;
    UnfairLock lock_;
};

}  // namespace tolvane
