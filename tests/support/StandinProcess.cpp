/*
 * Starts a child program, waits for the line that says it is ready and later ends it, telling a
 * kill from outside apart from an ordinary end. start() polls the child's output while watching
 * for its death; end(), which the destructor also runs, sends SIGTERM. Both share toldKilled_, so
 * one kill is reported once.
 */
#include "StandinProcess.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <stdexcept>

namespace tolvane::testing {

StandinProcess::~StandinProcess() { end(); }

std::string StandinProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::string& what) {
    what_ = what;
    process_ = std::make_unique<ChildProcess>(binPath(program), arguments, output_.path());
    std::string where;
    const bool ready = waitUntil(
        [&] {
            const auto out = process_->standardOutput();
            // The line counts only once its newline is there, since output can arrive in pieces:
            // "ready 5555\n" gives at 0 and end 10, so the 4 characters from 6 on, "5555", are
            // taken.
            const auto at = out.find("ready ");
            const auto end = at == std::string::npos ? at : out.find('\n', at);
            if (end != std::string::npos) {
                where = out.substr(at + 6, end - at - 6);
                return true;
            }
            // Asked before the plain end below, so that the error names the signal.
            if (const auto killed = killedFromOutside()) {
                toldKilled_ = true;
                throw std::runtime_error(*killed + " " + process_->standardError());
            }
            if (process_->waitForEnd(std::chrono::milliseconds(0)))
                throw std::runtime_error(what + " ended: " + process_->standardError());
            return false;
        },
        std::chrono::seconds(30));
    if (!ready) throw std::runtime_error(what + " did not start: " + process_->standardError());
    return where;
}

std::optional<std::string> StandinProcess::killedFromOutside() {
    if (!process_) return std::nullopt;
    const auto signal = process_->signalFromOutside();
    if (!signal) return std::nullopt;
    return what_ + " was killed (signal " + std::to_string(*signal) + ")" +
           (*signal == SIGKILL ? ": out of memory?" : "");
}

void StandinProcess::end() {
    if (!process_) return;
    if (const auto killed = killedFromOutside(); killed && !toldKilled_) {
        toldKilled_ = true;
        // Said once, in the test that was running; a device shared by a
        // program's tests that ends at exit has no test to fail.
        if (::testing::UnitTest::GetInstance()->current_test_info())
            ADD_FAILURE() << *killed;
        else
            std::fprintf(stderr, "%s\n", killed->c_str());
        return;
    }
    // A child that has already ended, as when the destructor follows an explicit end(), is sent no
    // signal.
    if (process_->waitForEnd(std::chrono::milliseconds(0))) return;
    process_->signal(SIGTERM);
    process_->waitForEnd(std::chrono::seconds(30));
}

}  // namespace tolvane::testing
