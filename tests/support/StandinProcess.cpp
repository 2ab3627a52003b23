#include "StandinProcess.h"

#include <signal.h>

#include <stdexcept>

namespace tolvane::testing {

StandinProcess::~StandinProcess() { end(); }

std::string StandinProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::string& what) {
    process_ = std::make_unique<ChildProcess>(binPath(program), arguments, output_.path());
    std::string where;
    const bool ready = waitUntil(
        [&] {
            const auto out = process_->standardOutput();
            const auto at = out.find("ready ");
            const auto end = at == std::string::npos ? at : out.find('\n', at);
            if (end != std::string::npos) {
                where = out.substr(at + 6, end - at - 6);
                return true;
            }
            if (process_->waitForEnd(std::chrono::milliseconds(0)))
                throw std::runtime_error(what + " ended: " + process_->standardError());
            return false;
        },
        std::chrono::seconds(30));
    if (!ready) throw std::runtime_error(what + " did not start: " + process_->standardError());
    return where;
}

void StandinProcess::end() {
    if (!process_ || process_->waitForEnd(std::chrono::milliseconds(0))) return;
    process_->signal(SIGTERM);
    process_->waitForEnd(std::chrono::seconds(30));
}

}  // namespace tolvane::testing
