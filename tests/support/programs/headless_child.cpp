// Plays the app's child process under the headless runner.
//
//   headless_child <folder> <action>...
//     Writes <folder>/run-<n> for its n-th start in that folder (its pid, the
//     runner and update variables, its arguments together and one by one),
//     then does the n-th action (the last one once they run out):
//       exit:<status>        exits with that status
//       signal:<name>        ends itself by the signal (KILL, TERM, ...)
//       wait                 waits until a signal ends it
//       remove-self-exit:<s> deletes its own executable, then exits with s
//   headless_child --headless [option]...
//     The same, started as the app itself (by tolvane-cli headless): the
//     folder is HEADLESS_CHILD_FOLDER and the actions, separated by blanks,
//     are HEADLESS_CHILD_ACTIONS.
//   headless_child --send <signal name> <pid>
//     Sends the signal to the process and exits 0.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

int signalNamed(const std::string& name) {
    if (name == "HUP") return SIGHUP;
    if (name == "INT") return SIGINT;
    if (name == "QUIT") return SIGQUIT;
    if (name == "KILL") return SIGKILL;
    if (name == "USR1") return SIGUSR1;
    if (name == "TERM") return SIGTERM;
    std::fprintf(stderr, "unknown signal %s\n", name.c_str());
    std::exit(120);
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "-";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--send")
        return kill(std::atoi(argv[3]), signalNamed(argv[2])) == 0 ? 0 : 1;
    std::string folder;
    std::vector<std::string> actions;
    if (argc >= 2 && std::string(argv[1]) == "--headless") {
        folder = variable("HEADLESS_CHILD_FOLDER");
        std::istringstream words(variable("HEADLESS_CHILD_ACTIONS"));
        for (std::string word; words >> word;) actions.push_back(word);
    } else if (argc >= 3) {
        folder = argv[1];
        actions.assign(argv + 2, argv + argc);
    }
    if (folder.empty() || folder == "-" || actions.empty()) return 120;

    // Never outlive the runner, whatever a test does.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(60);

    int run = 1;
    while (true) {
        const std::string claim = folder + "/run-" + std::to_string(run) + ".claim";
        const int fd = open(claim.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        if (fd >= 0) {
            close(fd);
            break;
        }
        ++run;
    }
    const std::string report = folder + "/run-" + std::to_string(run);
    {
        std::ofstream out(report + ".tmp");
        out << "pid=" << getpid() << "\n";
        out << "parent=" << variable("TOLVANE_HEADLESS_PARENT") << "\n";
        out << "updatedFrom=" << variable("TOLVANE_HEADLESS_UPDATED_FROM") << "\n";
        out << "args=";
        for (int i = 0; i < argc; ++i) out << (i ? " " : "") << argv[i];
        out << "\n";
        // Each argument on its own too, so an empty one shows.
        for (int i = 0; i < argc; ++i) out << "arg" << i << "=" << argv[i] << "\n";
    }
    std::rename((report + ".tmp").c_str(), report.c_str());

    const std::string action = actions[static_cast<std::size_t>(std::min<int>(run, static_cast<int>(actions.size())) - 1)];
    const auto colon = action.find(':');
    const std::string verb = action.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : action.substr(colon + 1);
    if (verb == "exit") return std::atoi(value.c_str());
    if (verb == "signal") {
        kill(getpid(), signalNamed(value));
        pause();
    }
    if (verb == "wait") {
        for (;;) pause();
    }
    if (verb == "remove-self-exit") {
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0 || unlink(self) != 0) return 121;
        return std::atoi(value.c_str());
    }
    std::fprintf(stderr, "unknown action %s\n", action.c_str());
    return 120;
}
