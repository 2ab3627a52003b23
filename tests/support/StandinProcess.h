#pragma once
// A stand-in device program as a child of the test: started in a temporary
// home of the fixture's own, it says it is ready on a line "ready <where>"
// of its output, and it ends with SIGTERM. The virtual iPhone and the
// virtual Android phone start and end this way.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace tolvane::testing {

class StandinProcess {
public:
    StandinProcess() = default;
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;
    ~StandinProcess();

    ChildProcess& process() { return *process_; }
    // Ends the device (SIGTERM) and waits for it; its home stays. A device
    // that a signal nobody in the test sent ended meanwhile (the kernel
    // short of memory) fails the running test in words naming the signal:
    // the test's own failure then reads as a device fault.
    void end();
    // "the virtual iPhone was killed (signal 9): out of memory?" when that
    // is how it ended; nothing while it runs or when it ended otherwise.
    std::optional<std::string> killedFromOutside();

protected:
    // Starts build/bin/<program> with `arguments` (the first is the name it
    // sees) and waits until it says it is ready; gives what follows "ready "
    // on that line. Throws, naming `what`, when the program ends first or
    // stays silent for 30 s.
    std::string start(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& what);

    TempDir home_;

private:
    TempDir output_;
    std::unique_ptr<ChildProcess> process_;
    std::string what_;
    bool toldKilled_ = false;
};

}  // namespace tolvane::testing
