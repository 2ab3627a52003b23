// Every benchmark program's main.
//
// Whatever a benchmark starts ends with it, however it ends: a crash, a
// SIGKILL, Ctrl-C. Like a test (tests/support/lifeline), the program marks
// its environment (TOLVANE_TEST_LIFELINE), which its children inherit, and
// leaves the lifeline warden built beside it watching from outside its
// process tree; once the program has gone, the warden kills every process
// that started with the mark — the X server of a window benchmark, the adb
// server, virtual devices. A benchmark started under a mark already (by
// bench-once, or by a test) keeps that one: whoever set it watches, and
// counts what is left of the benchmark by it.
//
// What a benchmark made for the whole program (a Qt application and its X
// server, say) ends here too, before main returns (bench::atEnd).
//
// The status tells a run that went wrong: 1 when a benchmark skipped with
// an error (SkipWithError) or when no benchmark matched the filter, so a
// run in CI fails rather than printing an error line nobody reads.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchRun.h"

extern char** environ;

namespace {

constexpr const char* lifelineVariable = "TOLVANE_TEST_LIFELINE";

// Marks this process and starts the warden; false (with a word on standard
// error) when it is not watched.
bool holdLifeline() {
    if (const char* held = std::getenv(lifelineVariable); held && *held) return true;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The number alone could come again once this process has gone.
    const std::string token = "bench." + std::to_string(::getpid()) + "." + std::to_string(now.tv_sec) + "." +
                              std::to_string(now.tv_nsec);
    ::setenv(lifelineVariable, token.c_str(), 1);
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto warden = (self.parent_path() / "lifeline-warden").string();
    std::string name = "lifeline-warden";
    char* argv[] = {name.data(), const_cast<char*>(token.c_str()), nullptr};
    pid_t pid = -1;
    if (const int failed = ::posix_spawn(&pid, warden.c_str(), nullptr, nullptr, argv, environ); failed != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", warden.c_str(), std::strerror(failed));
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s did not start watching this benchmark (status %d)\n", warden.c_str(), status);
        return false;
    }
    return true;
}

// The reporter the flags ask for, noting the runs that ended in an error.
class ErrorNotingReporter : public benchmark::BenchmarkReporter {
  public:
    explicit ErrorNotingReporter(benchmark::BenchmarkReporter* shown) : shown_(shown) {}
    bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.error_occurred) failed_.push_back(run.benchmark_name() + ": " + run.error_message);
        shown_->ReportRuns(runs);
    }
    void Finalize() override { shown_->Finalize(); }
    const std::vector<std::string>& failed() const { return failed_; }

  private:
    benchmark::BenchmarkReporter* shown_;
    std::vector<std::string> failed_;
};

}  // namespace

int main(int argc, char** argv) {
    if (!holdLifeline()) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ErrorNotingReporter reporter(benchmark::CreateDefaultDisplayReporter());
    const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    tolvane::bench::runEndings();
    benchmark::Shutdown();
    std::fflush(stdout);
    for (const auto& failure : reporter.failed()) std::fprintf(stderr, "failed: %s\n", failure.c_str());
    if (ran == 0) std::fprintf(stderr, "no benchmark matched\n");
    return ran == 0 || !reporter.failed().empty() ? 1 : 0;
}
