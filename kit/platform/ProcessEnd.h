#pragma once
// How a child process ended, read once from the status waitpid gave for
// it: by its own exit, with an exit status, or by a signal. The programs'
// words for an end (" (exit status 64)", "crashed (signal 11)") and the exit
// codes read from one (a shell's 128 plus the signal, the bare signal number
// the platform's termination status gives) all come from here.
#include <string>
#include <string_view>

namespace tolvane {

struct ProcessEnd {
    enum class How { exited, signalled, neither };
    How how = How::neither;
    // The exit status it gave, or the number of the signal that ended it.
    int number = 0;

    // From waitpid's status; one that tells no end (a stopped child) is neither.
    static ProcessEnd ofWaitStatus(int status);

    bool exited() const { return how == How::exited; }
    bool signalled() const { return how == How::signalled; }
    // As a shell leaves it: the exit status, or 128 plus the signal's
    // number (Ctrl-C gives 130); 1 for neither.
    int shellCode() const;
    // As the platform's termination status has it: the exit status, or the
    // signal's bare number; 1 for neither.
    int terminationStatus() const;
    // The signal as people name it ("SIGKILL"); for a signalled end.
    std::string signalName() const;
    // The end in the caller's words: `exited` or `signalled` with the number
    // where "{}" stands (" (exit status {})"), `neither` as it is.
    std::string described(std::string_view exited, std::string_view signalled,
                          std::string_view neither = {}) const;
};

}  // namespace tolvane
