#include "cliserver/CLIServer.h"

#include <unistd.h>

#include <system_error>

#include "platform/BuildInfo.h"

namespace tolvane {

CLIBundle CLIBundle::main() {
    CLIBundle bundle;
    bundle.identifier = "com.vantorel.tolvane";
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) bundle.location = program.parent_path().parent_path();
    auto info = BuildInfo::current();
    bundle.version = info.version;
    bundle.build = info.buildNumber;
    return bundle;
}

CLIServer::CLIServer(std::shared_ptr<CLIHost> host, CLIBundle bundle, bool headless)
    : host_(std::move(host)), bundle_(std::move(bundle)), headless_(headless), pid_(static_cast<std::int32_t>(::getpid())) {}

void CLIServer::start() {
    if (started_) return;
    started_ = true;
}

}  // namespace tolvane
