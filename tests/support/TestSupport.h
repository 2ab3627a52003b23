#pragma once
// Shared helpers of the tests: temporary folders, paths of the helper
// programs, waiting on a condition with a deadline.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace tolvane::testing {

// A fresh folder, removed with everything in it when the object goes, by
// the process that made it only: a forked child that ends with exit(),
// running the destructors of its copies, leaves it alone.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    int maker_ = 0;  // the process id that made it
};

// Removes every TempDir still standing. A test program ends without running
// its static destructors, so a folder held by a static (a keyring daemon's
// home kept for the whole process) is removed here before it ends.
void removeTempDirsStillHeld();

// build/bin/<name>: the test programs and scripted stand-ins.
std::filesystem::path binPath(const std::string& name);
// <checkout>/<relative>: fixtures kept beside the tests.
std::filesystem::path sourcePath(const std::string& relative);
// The folders the build put the programs in and was made from: what the two
// above fall back to when ctest did not name them.
const char* builtBinDir();
const char* builtSourceDir();

// The piece `times` times over.
std::string repeated(const std::string& piece, int times);

// The permission bits (0777) of a file; 0 when it can't be read.
unsigned modeOf(const std::filesystem::path& path);

// Polls pred until it holds or the deadline passes; never a plain sleep. The
// deadline only ends a wait that failed: it is far beyond what the condition
// takes, even on a loaded 2-core machine where children start slowly (the
// same bound as Deadlines.h's waitLimit).
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The threads this process runs now (from /proc/self/status); -1 when unknown.
int threadsOfThisProcess();

void writeFile(const std::filesystem::path& path, const std::string& contents);
std::string readFile(const std::filesystem::path& path);

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);  // value "" with unset=true removes it
    ScopedEnv(std::string name, std::nullptr_t);            // unsets
    ~ScopedEnv();

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// A full disk for this process while the object lives: no file it writes may
// grow past a few bytes (a longer write fails with EFBIG, SIGXFSZ ignored).
class ScopedFullDisk {
public:
    ScopedFullDisk();
    ~ScopedFullDisk();
    ScopedFullDisk(const ScopedFullDisk&) = delete;
    ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;

private:
    unsigned long long before_ = 0;
    void (*handler_)(int) = nullptr;
};

}  // namespace tolvane::testing
