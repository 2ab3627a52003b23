#include "FakeProcFolder.h"

#include "platform/ProcessList.h"

namespace tolvane::testing {

FakeProcFolder::FakeProcFolder() {
    std::filesystem::create_directories(dir_ / "sys/kernel/random");
    setBootTime(1'700'000'000);
    setBootID("6b1d3c0e-2f4a-4e5b-9c8d-7a6f5e4d3c2b");
    ProcessList::setRootForTesting(dir_.path());
}

FakeProcFolder::~FakeProcFolder() { ProcessList::setRootForTesting({}); }

void FakeProcFolder::setBootTime(std::uint64_t seconds) {
    writeFile(dir_ / "stat", "cpu  1 2 3 4 5 6 7 8 9 10\nintr 0\nctxt 0\nbtime " + std::to_string(seconds) +
                                 "\nprocesses 1\n");
}

void FakeProcFolder::setBootID(const std::string& id) { writeFile(dir_ / "sys/kernel/random/boot_id", id + "\n"); }

void FakeProcFolder::setProcess(std::int32_t pid, std::uint64_t startTicks, char state) {
    const auto folder = dir_ / std::to_string(pid);
    std::filesystem::create_directories(folder);
    // A command name with blanks and a bracket, as the kernel allows.
    writeFile(folder / "stat", std::to_string(pid) + " (odd) name) " + std::string(1, state) +
                                   " 1 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " +
                                   std::to_string(startTicks) + " 1000000 100 18446744073709551615\n");
}

void FakeProcFolder::setExecutable(std::int32_t pid, const std::string& path) {
    const auto folder = dir_ / std::to_string(pid);
    std::filesystem::create_directories(folder);
    std::filesystem::remove(folder / "exe");
    std::filesystem::create_symlink(path, folder / "exe");
}

void FakeProcFolder::removeProcess(std::int32_t pid) { std::filesystem::remove_all(dir_ / std::to_string(pid)); }

}  // namespace tolvane::testing
