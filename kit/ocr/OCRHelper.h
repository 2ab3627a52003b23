#pragma once
// The framework's client of the text-recognition helper program: starts
// tolvane-ocr as a child with two pipes, sends one frame per call and reads
// its reply. A helper that died is reported once and replaced on the next
// call; without the program, text is recognised in this process.
//
// One instance is used from one serial queue at a time; it has no lock.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ocr/OCRFrame.h"

namespace tolvane {

class OCRHelper {
  public:
    // A call whose frame and reply take longer than this ends the helper: a hang would
    // otherwise hold up every later reading.
    static constexpr std::chrono::seconds defaultReplyDeadline{30};

    // The helper program: beside the running program, or in
    // <prefix>/libexec/tolvane/ for the prefix that holds the running
    // program or the framework; nothing when it isn't there. Found once.
    static const std::optional<std::string>& defaultExecutable();

    explicit OCRHelper(std::optional<std::string> executable,
                       std::chrono::milliseconds replyDeadline = defaultReplyDeadline);
    ~OCRHelper();
    OCRHelper(const OCRHelper&) = delete;
    OCRHelper& operator=(const OCRHelper&) = delete;

    // The lines of `picture` drawn to fill width × height pixels, in the
    // recogniser's order. Throws TolvaneError (or, in this process, the
    // recogniser's error).
    std::vector<OCRLine> recognize(const RGBAImage& picture, int width, int height,
                                   const std::vector<std::string>& languages);

    // The running helper's process id; nothing when none runs.
    std::optional<pid_t> processID() const;

  private:
    struct Pipes {
        int input;
        int output;
    };
    Pipes ensureRunning(const std::string& executable);
    void stop();
    std::string exitDescription();

    std::optional<std::string> executable_;
    std::chrono::milliseconds replyDeadline_;
    std::optional<pid_t> process_;
    int input_ = -1;
    int output_ = -1;
};

}  // namespace tolvane
