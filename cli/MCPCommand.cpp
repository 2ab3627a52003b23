#include "cli/MCPCommand.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "foundation/Text.h"

extern char** environ;

namespace tolvane {

namespace {

// Looks the agent's tool up on our PATH, as a shell would, without a shell.
constexpr const char* agentLauncher = "/usr/bin/env";

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

}  // namespace

std::string agentName(AgentClient client) { return client == AgentClient::claude ? "Claude Code" : "Codex"; }

std::vector<std::string> agentCommandLine(AgentClient client, const std::filesystem::path& bridge) {
    if (client == AgentClient::claude) return {"claude", "mcp", "add", "--scope", "user", "tolvane", "--", bridge.string()};
    return {"codex", "mcp", "add", "tolvane", "--", bridge.string()};
}

std::string displayForm(const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& argument : arguments) {
        if (!text.empty()) text += ' ';
        text += argument.find(' ') == std::string::npos ? argument : "\"" + argument + "\"";
    }
    return text;
}

AgentCommandResult runAgentCommand(const std::vector<std::string>& arguments) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    Descriptor readEnd{ends[0]}, writeEnd{ends[1]};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Standard input stays ours; both outputs share the one pipe, so the
    // text keeps the order the tool wrote it in. Nothing else of ours goes
    // along.
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(agentLauncher));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, agentLauncher, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw std::system_error(rc, std::system_category(), agentLauncher);
    writeEnd.close();

    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(readEnd.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    AgentCommandResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
    result.output = text::fromBytesLossy(std::string_view(bytes));
    return result;
}

nlohmann::json mcpClientConfig(const std::filesystem::path& bridge) {
    return {{"mcpServers", {{"tolvane", {{"command", bridge.string()}, {"args", nlohmann::json::array()}}}}}};
}

std::string mcpStatusText(const nlohmann::json& state) {
    auto text = [&](const char* key) {
        auto it = state.find(key);
        if (it == state.end()) return std::string();
        return it->is_string() ? it->get<std::string>() : it->dump();
    };
    auto isTrue = [&](const char* key) {
        auto it = state.find(key);
        return it != state.end() && it->is_boolean() && it->get<bool>();
    };
    std::string server = "MCP server: ";
    if (isTrue("enabled"))
        server += isTrue("running") ? "on, listening at " + text("url")
                                    : "on, not listening (Tolvane isn't running: it starts with it)";
    else
        server += "off";
    return server + "\nBridge: " + text("bridge");
}

std::string mcpSwitchText(bool enabled, bool copyRuns) {
    return std::string(enabled ? "MCP server on" : "MCP server off") + (copyRuns ? "" : " (from Tolvane's next launch)") +
           ".";
}

}  // namespace tolvane
