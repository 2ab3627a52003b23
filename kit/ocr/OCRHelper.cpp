#include "ocr/OCRHelper.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "media/RGBAImage.h"
#include "ocr/TextRecognition.h"
#include "platform/InstallLayout.h"
#include "platform/ProcessEnd.h"

extern char** environ;

namespace tolvane {

namespace {

constexpr const char* programName = "tolvane-ocr";
// How long a helper asked to stop gets before it is killed.
constexpr std::chrono::seconds stopGrace{2};
// How long a helper whose reply failed gets to finish exiting by itself.
constexpr std::chrono::milliseconds exitingGrace{200};

// The most the system lets this process make a pipe hold.
int requestPipeSize() {
    static const int size = [] {
        std::istringstream limit(paths::readContents("/proc/sys/fs/pipe-max-size").value_or(""));
        int bytes = 0;
        return limit >> bytes && bytes > 0 ? bytes : 1 << 20;
    }();
    return size;
}

TolvaneError pixelsUnreadable() {
    return TolvaneError("Could not read the screen's pixels for text recognition.");
}

// Writing to a helper that died must fail with EPIPE, not end this process.
void ignoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Waits for the child until the deadline; its status, or nothing.
std::optional<int> reapBefore(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return 0;  // not ours any more: nothing to reap
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ends the child and reaps it, so that it never lingers as a zombie: the
// signal first, a kill after the grace time.
int endAndReap(pid_t pid, int signal) {
    ::kill(pid, signal);
    if (auto status = reapBefore(pid, std::chrono::steady_clock::now() + stopGrace)) return *status;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

const std::optional<std::string>& OCRHelper::defaultExecutable() {
    // Never destroyed: a reading started on a detached thread (the first
    // prompt scan) copies it while the program's exit runs.
    static const auto* found = new const std::optional<std::string>([]() -> std::optional<std::string> {
        using namespace InstallLayout;
        // Beside the program, or installed under its prefix; else the same
        // from the library.
        const auto helper = findProgram(programName, {{Binary::program, Folder::beside},
                                                      {Binary::program, Folder::libexec},
                                                      {Binary::library, Folder::beside},
                                                      {Binary::library, Folder::libexec}});
        if (!helper) return std::nullopt;
        return helper->string();
    }());
    return *found;
}

OCRHelper::OCRHelper(std::optional<std::string> executable, std::chrono::milliseconds replyDeadline)
    : executable_(std::move(executable)), replyDeadline_(replyDeadline) {
    if (!executable_) Log::error("OCR: no tolvane-ocr helper in this build; recognizing text in the app");
}

OCRHelper::~OCRHelper() { stop(); }

std::optional<pid_t> OCRHelper::processID() const { return process_; }

std::vector<OCRLine> OCRHelper::recognize(const RGBAImage& picture, int width, int height,
                                          const std::vector<std::string>& languages) {
    const auto frame = makeOCRFrame(picture, width, height, languages);
    if (!frame) throw pixelsUnreadable();
    if (!executable_) return recognizeText(framePixels(*frame), languages);

    const auto pipes = ensureRunning(*executable_);
    // One deadline for sending the frame and reading the reply: a helper
    // that stopped reading hangs the write as surely as the read.
    const auto deadline = std::chrono::steady_clock::now() + replyDeadline_;
    bool timedOut = false;
    std::optional<OCRReply> reply;
    if (writeBytes(pipes.input, *frame, deadline, &timedOut)) reply = readOCRReply(pipes.output, deadline, &timedOut);
    if (reply) {
        if (reply->error) throw TolvaneError("Text recognition failed: " + *reply->error);
        return reply->lines.value_or(std::vector<OCRLine>{});
    }

    const std::string size = std::to_string(width) + "\u00D7" + std::to_string(height);
    // A helper that hung is told as that, not as a crash: the recogniser
    // ran out of time on this picture, on a machine perhaps too busy.
    std::string failure = "crashed";
    std::string description;
    if (timedOut) {
        const auto seconds = fmt::format("{:g} s", std::chrono::duration<double>(replyDeadline_).count());
        endAndReap(*process_, SIGKILL);
        process_.reset();
        stop();
        Log::error("OCR: the tolvane-ocr helper hung and was ended after " + seconds + " while reading a " + size +
                   " frame");
        failure = "hung";
        description = "was ended after " + seconds + " without an answer";
    } else {
        description = exitDescription();
        Log::error("OCR: the tolvane-ocr helper " + description + " while reading a " + size + " frame");
    }
    throw TolvaneError("Text recognition " + failure +
                       " (in the text recognizer, Tesseract; Tolvane runs it in a helper process, which " +
                       description +
                       "). Try again: the next call starts a new one, or take a screenshot to read the screen.");
}

OCRHelper::Pipes OCRHelper::ensureRunning(const std::string& executable) {
    if (process_ && input_ >= 0 && output_ >= 0) {
        int status = 0;
        if (::waitpid(*process_, &status, WNOHANG) == 0) return {input_, output_};
        process_.reset();  // it ended between calls and has just been reaped
    }
    stop();
    ignoreBrokenPipes();

    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) throw TolvaneError("Could not start text recognition (tolvane-ocr): " + std::string(std::strerror(errno)));
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(toChild[0]);
        ::close(toChild[1]);
        throw TolvaneError("Could not start text recognition (tolvane-ocr): " + std::string(std::strerror(error)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    // The two pipes and our standard error: nothing else of ours (a server's
    // listening socket above all) goes with it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawned != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        throw TolvaneError("Could not start text recognition (tolvane-ocr): " + std::string(std::strerror(spawned)));
    }
    // A blocking write waits for all of a large frame to fit: it would
    // outwait the deadline of a helper that stopped reading.
    ::fcntl(toChild[1], F_SETFL, ::fcntl(toChild[1], F_GETFL) | O_NONBLOCK);
    // A phone screen's frame is 12 MB: through the default 64 KB the two
    // processes take turns some 200 times per frame, each turn a wait for
    // the scheduler on a busy machine. The largest pipe an unprivileged
    // process may ask for cuts that to a dozen; without it, frames still pass.
    ::fcntl(toChild[1], F_SETPIPE_SZ, requestPipeSize());
    process_ = pid;
    input_ = toChild[1];
    output_ = fromChild[0];
    return {input_, output_};
}

void OCRHelper::stop() {
    closeQuietly(input_);
    closeQuietly(output_);
    // With its input closed the helper ends by itself; the signal makes
    // sure, and it is reaped here either way.
    if (process_) endAndReap(*process_, SIGTERM);
    process_.reset();
}

std::string OCRHelper::exitDescription() {
    if (!process_) return "stopped";
    // A helper whose output ended is exiting already: its own status then;
    // one that still runs is terminated.
    const auto reaped = reapBefore(*process_, std::chrono::steady_clock::now() + exitingGrace);
    const int status = reaped ? *reaped : endAndReap(*process_, SIGTERM);
    process_.reset();
    stop();
    return ProcessEnd::ofWaitStatus(status).described("exited (status {})", "crashed (signal {})", "exited");
}

}  // namespace tolvane
