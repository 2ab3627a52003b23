#pragma once
// Stand-ins for the text-recognition helper program whose answers and timing
// a test decides (tests/support/programs/fake-ocr-helper.cpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace tolvane::testing {

// Helper programs in a folder of the test's: each runs the fake helper in a
// mode, and a FIFO there lets held helpers answer one frame per byte.
class FakeHelperPrograms {
  public:
    FakeHelperPrograms() {
        if (::mkfifo(gatePath().c_str(), 0600) != 0) ADD_FAILURE() << "no FIFO";
        // Read and write, so that neither end waits for the other to open.
        gate_ = ::open(gatePath().c_str(), O_RDWR | O_CLOEXEC);
    }
    ~FakeHelperPrograms() {
        if (gate_ >= 0) ::close(gate_);
    }
    FakeHelperPrograms(const FakeHelperPrograms&) = delete;
    FakeHelperPrograms& operator=(const FakeHelperPrograms&) = delete;

    // A program that runs the fake helper in `mode`; "held" waits for the gate.
    std::string program(const std::string& mode) { return script(modeArgument(mode)); }
    // A program whose first start runs `first` and every later one `later`.
    std::string programByStart(const std::string& first, const std::string& later) {
        const auto marker = (folder_.path() / "started").string();
        return script("", "if mkdir '" + marker + "' 2>/dev/null; then mode=" + modeArgument(first) +
                              "; else mode=" + modeArgument(later) + "; fi\n");
    }
    bool started() const { return std::filesystem::exists(folder_.path() / "started"); }

    // Lets held helpers answer `frames` more frames.
    void open(int frames) {
        const std::string bytes(std::size_t(frames), 'x');
        ASSERT_EQ(::write(gate_, bytes.data(), bytes.size()), frames);
    }

  private:
    std::filesystem::path gatePath() const { return folder_.path() / "gate"; }
    std::string modeArgument(const std::string& mode) const {
        return mode == "held" ? "'held:" + gatePath().string() + "'" : mode;
    }
    std::string script(const std::string& mode, const std::string& choice = "") {
        const auto path = folder_.path() / ("helper-" + std::to_string(count_++));
        writeFile(path, "#!/bin/sh\n" + choice + "exec '" + binPath("fake-ocr-helper").string() + "' " +
                            (mode.empty() ? "$mode" : mode) + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }

    TempDir folder_;
    int gate_ = -1;
    int count_ = 0;
};

}  // namespace tolvane::testing
