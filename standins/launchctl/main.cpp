// The stand-in launchctl: one-off jobs as the Mac's launchd runs them, kept
// in the Mac state folder (macstate/MacState.h).
//
//   launchctl submit -l <label> [-o <stdout file>] [-e <stderr file>] -- <program> [arguments…]
//   launchctl list [<label>]
//   launchctl remove <label>
//
// A submitted job runs at once, detached from launchctl, under a runner that
// notes its pid while it runs and its exit status once it ends; list shows
// them as launchd does ("PID" only while the job runs, "LastExitStatus"
// once it has run).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "macstate/MacState.h"

namespace fs = std::filesystem;
using namespace tolvane::standin;
using nlohmann::json;

namespace {

// Built from the state folder at each call, so a change of that folder takes effect at once.
fs::path jobsFolder() { return mac::stateFolder() / "launchd"; }
fs::path jobFile(const std::string& label) { return jobsFolder() / (label + ".json"); }

// Every change of a job's record is made under this lock.
class JobsLock {
  public:
    // flock waits here until another holder lets go, so two commands or runners take turns. The
    // folder comes first because the lock file lives inside it.
    JobsLock() {
        fs::create_directories(jobsFolder());
        fd_ = ::open((jobsFolder() / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    // Closing the descriptor gives up the lock, so it lasts exactly as long as the object's scope.
    ~JobsLock() {
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    int fd_ = -1;
};

// The label becomes a file name in the jobs folder, so a slash, which would lead into another
// folder, is refused. The length limit leaves room for ".json" and the temporary suffix that
// writeAtomically adds.
bool validLabel(const std::string& label) {
    return !label.empty() && label.size() < 200 && label.find('/') == std::string::npos && label != "." &&
           label != "..";
}

// The message goes to standard error, and the caller hands 113 on as the exit status.
int notFound(const std::string& label) {
    std::fprintf(stderr, "Could not find service \"%s\" in domain for port\n", label.c_str());
    return 113;
}

// Reads, changes and rewrites the record under one lock, so a change made by another process in
// between is not lost. Keys in changes overwrite, and keys in dropped are erased afterwards.
void updateJob(const std::string& label, const json& changes, const std::vector<std::string>& dropped) {
    JobsLock lock;
    auto record = mac::readJsonFile(jobFile(label));
    if (!record) return;  // removed meanwhile
    for (const auto& [key, value] : changes.items()) (*record)[key] = value;
    for (const auto& key : dropped) record->erase(key);
    mac::writeAtomically(jobFile(label), record->dump(2));
}

// dup2 leaves the copy on target without the close-on-exec flag, so the job keeps target across
// execv while the descriptor opened here goes away. A path that can't be opened falls back to
// /dev/null, and the job still runs.
void openOnto(const std::string& path, int target, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(fd, target);
    ::close(fd);
}

// The runner: detached from launchctl, runs the job and notes its end.
[[noreturn]] void runJob(const std::string& label, const std::vector<std::string>& program, const std::string& out,
                         const std::string& err) {
    ::setsid();
    // Lets go of launchctl's own streams. A caller reading launchctl's output through a pipe would
    // otherwise see no end of file until the job finished.
    openOnto("/dev/null", 0, O_RDONLY);
    openOnto("/dev/null", 1, O_WRONLY);
    openOnto("/dev/null", 2, O_WRONLY);
    // The program is never started here. The runner records its own pid, so list shows a running
    // job and the SIGTERM from remove ends the runner itself.
    if (fs::exists(mac::faultFile("launchd/jobs-hang"))) {
        updateJob(label, {{"PID", ::getpid()}}, {});
        for (;;) ::pause();
    }
    // The job gets a process of its own so that the runner stays behind as its parent and can
    // collect its exit status.
    pid_t job = ::fork();
    if (job == 0) {
        // Standard output's file is emptied for the new job, while standard error's keeps its
        // earlier text and grows.
        openOnto(out.empty() ? "/dev/null" : out, 1, O_WRONLY | O_CREAT | O_TRUNC);
        openOnto(err.empty() ? "/dev/null" : err, 2, O_WRONLY | O_CREAT | O_APPEND);
        // execv wants a list ending in null and takes its first argument as a path, without
        // searching PATH. The pointers reach into program, which stays unchanged until the call.
        std::vector<char*> argv;
        for (const auto& word : program) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // A job that can't be forked is recorded like one whose execv failed: exit code 127 as a wait
    // status is 127 * 256 = 32512.
    if (job < 0) {
        updateJob(label, {{"LastExitStatus", 256 * 127}}, {});
        ::_exit(0);
    }
    // Noted before the wait, so that even a job that ends at once has its PID entry written first
    // and dropped afterwards, never the other way round.
    updateJob(label, {{"PID", job}}, {});
    int status = 0;
    // A signal can interrupt the wait without the job having ended, so only that case is retried.
    while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    // The status is kept as waitpid encodes it: exit code 3 is stored as 768, and an end by
    // SIGTERM as 15. Dropping PID in the same write means no reader sees the job both running and
    // finished.
    updateJob(label, {{"LastExitStatus", status}}, {"PID"});
    ::_exit(0);
}

int submit(const std::vector<std::string>& words) {
    std::string label, out, err;
    std::vector<std::string> program;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        // What follows belongs to the program, so its own -o or -l is not taken for an option of
        // submit.
        if (word == "--") {
            program.assign(words.begin() + static_cast<long>(i) + 1, words.end());
            break;
        }
        // An option that is the last word has no value and falls through to the usage message.
        if ((word == "-l" || word == "-o" || word == "-e") && i + 1 < words.size()) {
            (word == "-l" ? label : word == "-o" ? out : err) = words[++i];
            continue;
        }
        std::fprintf(stderr, "Usage: launchctl submit -l <label> [-p <program>] [-o <stdout>] [-e <stderr>] -- <command>\n");
        return 64;
    }
    if (!validLabel(label) || program.empty()) {
        std::fprintf(stderr, "Usage: launchctl submit -l <label> [-o <stdout>] [-e <stderr>] -- <command>\n");
        return 64;
    }
    // Checked after the arguments, so a malformed call still returns 64, and before the record is
    // written, so a refused job leaves nothing behind.
    if (fs::exists(mac::faultFile("launchd/refuse-submit"))) {
        std::fprintf(stderr, "submit: Operation not permitted\n");
        return 1;
    }
    {
        // The block releases the lock before the forks below. A child would otherwise inherit the
        // locked file, and the runner's updateJob would wait on a lock that its own process keeps.
        JobsLock lock;
        // The test and the write share one lock, so two submits can't both claim a label. A
        // finished job keeps its record, so its label stays taken until remove.
        if (fs::exists(jobFile(label))) {
            std::fprintf(stderr, "submit: %s: service already loaded\n", label.c_str());
            return 1;
        }
        // Must be on disk before the runner starts, because updateJob does nothing when the record
        // is absent.
        mac::writeAtomically(jobFile(label),
                             json{{"Label", label}, {"Program", program[0]}, {"ProgramArguments", program},
                                  {"StandardOutPath", out}, {"StandardErrorPath", err}}
                                 .dump(2));
    }
    std::fflush(nullptr);
    // The middle process starts the runner and exits at once. The runner is thereby orphaned and
    // adopted by the system, and launchctl waits only for the short-lived middle one.
    pid_t middle = ::fork();
    if (middle == 0) {
        if (::fork() == 0) runJob(label, program, out, err);
        ::_exit(0);
    }
    if (middle > 0) {
        int ignored = 0;
        ::waitpid(middle, &ignored, 0);
    }
    return 0;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

int list(const std::vector<std::string>& words) {
    if (words.empty()) {
        std::printf("PID\tStatus\tLabel\n");
        // With an error code, a jobs folder that doesn't exist yet gives an empty listing instead
        // of an exception.
        std::error_code error;
        for (const auto& file : fs::directory_iterator(jobsFolder(), error)) {
            // Passes over the lock file and the temporary files of writeAtomically, whose names
            // end in ".tmp" and a pid.
            if (file.path().extension() != ".json") continue;
            auto record = mac::readJsonFile(file.path());
            if (!record) continue;
            // A job that exited with code 1 prints "-", 256 and its label; one still running
            // prints its pid and 0.
            std::printf("%s\t%s\t%s\n", record->contains("PID") ? std::to_string(record->value("PID", 0)).c_str() : "-",
                        std::to_string(record->value("LastExitStatus", 0)).c_str(),
                        record->value("Label", "").c_str());
        }
        return 0;
    }
    const auto& label = words[0];
    if (!validLabel(label)) return notFound(label);
    // Read without the lock: records are replaced by a rename, so this sees either the old or the
    // new one whole.
    auto record = mac::readJsonFile(jobFile(label));
    if (!record) return notFound(label);
    std::string text = "{\n";
    text += "\t\"StandardOutPath\" = " + quoted(record->value("StandardOutPath", "")) + ";\n";
    text += "\t\"LimitLoadToSessionType\" = \"Aqua\";\n";
    text += "\t\"StandardErrorPath\" = " + quoted(record->value("StandardErrorPath", "")) + ";\n";
    text += "\t\"Label\" = " + quoted(label) + ";\n";
    text += "\t\"OnDemand\" = true;\n";
    // Just after submit neither this entry nor PID exists, so both lines are left out.
    if (record->contains("LastExitStatus"))
        text += "\t\"LastExitStatus\" = " + std::to_string(record->value("LastExitStatus", 0)) + ";\n";
    if (record->contains("PID")) text += "\t\"PID\" = " + std::to_string(record->value("PID", 0)) + ";\n";
    text += "\t\"Program\" = " + quoted(record->value("Program", "")) + ";\n";
    text += "\t\"ProgramArguments\" = (\n";
    for (const auto& word : record->value("ProgramArguments", json::array()))
        if (word.is_string()) text += "\t\t" + quoted(word.get<std::string>()) + ";\n";
    text += "\t);\n};\n";
    std::fputs(text.c_str(), stdout);
    return 0;
}

int remove(const std::vector<std::string>& words) {
    if (words.size() != 1 || !validLabel(words[0])) {
        std::fprintf(stderr, "Usage: launchctl remove <label>\n");
        return 64;
    }
    // Held until the record is gone. The runner's last updateJob waits for it, finds no record and
    // doesn't bring the job back.
    JobsLock lock;
    auto record = mac::readJsonFile(jobFile(words[0]));
    if (!record) return notFound(words[0]);
    if (record->contains("PID")) {
        pid_t pid = record->value("PID", 0);
        // kill treats zero and negative numbers as process groups, so only a positive pid is
        // signalled.
        if (pid > 0) ::kill(pid, SIGTERM);
    }
    std::error_code ignored;
    fs::remove(jobFile(words[0]), ignored);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        std::fprintf(stderr, "Usage: launchctl <subcommand> ... | help [subcommand]\n");
        return 64;
    }
    // Copied, because the erase below shifts the words and a reference would then name the next
    // one.
    const std::string command = words[0];
    words.erase(words.begin());
    // Turns a failure of the file system or of a write into a message and status 1.
    try {
        if (command == "submit") return submit(words);
        if (command == "list") return list(words);
        if (command == "remove") return remove(words);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "launchctl: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "Unrecognized subcommand: %s\n", command.c_str());
    return 64;
}
