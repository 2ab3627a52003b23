#include "TestSupport.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane::testing {

namespace {

// Each folder with the process that made it: a forked child that ends with
// exit() leaves its parent's folders alone.
struct HeldFolders {
    std::mutex mutex;
    std::map<std::filesystem::path, pid_t> paths;
};

// Never destroyed: a static's destructor may still make a TempDir go. A
// process that ends with exit() (a death test's child) removes its own too.
HeldFolders& heldFolders() {
    static auto* held = [] {
        std::atexit(removeTempDirsStillHeld);
        return new HeldFolders;
    }();
    return *held;
}

// Lists the folder in the file TOLVANE_TEST_FOLDERS names, which the test's
// lifeline warden reads once the test has gone: a folder this process can
// no longer remove (it was killed, or a child wrote on into it) goes then.
void listForTheWarden(const std::filesystem::path& folder) {
    const char* list = std::getenv("TOLVANE_TEST_FOLDERS");
    if (!list || !*list) return;
    const int fd = ::open(list, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const std::string line = folder.string() + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace

TempDir::TempDir() {
    auto base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "tolvane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    maker_ = ::getpid();
    listForTheWarden(path_);
    auto& held = heldFolders();
    std::lock_guard lock(held.mutex);
    held.paths.emplace(path_, ::getpid());
}

TempDir::~TempDir() {
    if (::getpid() != maker_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    auto& held = heldFolders();
    std::lock_guard lock(held.mutex);
    held.paths.erase(path_);
}

void removeTempDirsStillHeld() {
    auto& held = heldFolders();
    std::lock_guard lock(held.mutex);
    for (auto it = held.paths.begin(); it != held.paths.end();) {
        if (it->second != ::getpid()) {
            ++it;
            continue;
        }
        std::error_code ec;
        std::filesystem::remove_all(it->first, ec);
        it = held.paths.erase(it);
    }
}

namespace {

// The folder ctest names in the variable, else the one the build knew.
std::filesystem::path folderFromEnvironment(const char* variable, const char* built) {
    const char* env = std::getenv(variable);
    return env && *env ? env : built;
}

}  // namespace

std::filesystem::path binPath(const std::string& name) {
    return folderFromEnvironment("TOLVANE_BIN_DIR", builtBinDir()) / name;
}

std::filesystem::path sourcePath(const std::string& relative) {
    return folderFromEnvironment("TOLVANE_SOURCE_DIR", builtSourceDir()) / relative;
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int threadsOfThisProcess() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        had_ = true;
        old_ = old;
    }
    setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::ScopedEnv(std::string name, std::nullptr_t) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        had_ = true;
        old_ = old;
    }
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedFullDisk::ScopedFullDisk() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    before_ = limit.rlim_cur;
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = 4;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

ScopedFullDisk::~ScopedFullDisk() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = before_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, handler_);
}

}  // namespace tolvane::testing
