#include "platform/ProcessList.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tolvane::ProcessList {

namespace {

std::mutex rootMutex;
std::string rootForTesting;  // under rootMutex; empty: the real /proc

std::string procRoot() {
    std::lock_guard lock(rootMutex);
    return rootForTesting.empty() ? std::string("/proc") : rootForTesting;
}

std::string procPath(std::int32_t pid, const char* entry) {
    return procRoot() + "/" + std::to_string(pid) + "/" + entry;
}

// The whole of a /proc file; nullopt when it cannot be opened or read.
std::optional<std::string> readWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string contents;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return contents;
}

template <class Number>
std::optional<Number> leadingNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// The entries of a NUL-terminated list; an empty entry (an empty argument)
// stays, the terminator of the last one makes none.
std::vector<std::string> splitAtNul(std::string_view bytes) {
    std::vector<std::string> pieces;
    while (!bytes.empty()) {
        const auto end = bytes.find('\0');
        pieces.emplace_back(bytes.substr(0, end));
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return pieces;
}

std::optional<std::vector<std::string>> nulList(std::int32_t pid, const char* entry) {
    auto contents = readWhole(procPath(pid, entry));
    if (!contents) return std::nullopt;
    return splitAtNul(*contents);
}

std::string executable(std::int32_t pid) {
    const auto link = procPath(pid, "exe");
    std::string target(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n <= 0) return {};
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// The parent, the real user id and the tracer from /proc/<pid>/status.
std::optional<ProcessInfo> describe(std::int32_t pid) {
    auto status = readWhole(procPath(pid, "status"));
    if (!status) return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    bool sawParent = false, sawUid = false;
    std::string_view rest = *status;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        auto field = [&](std::string_view name) -> std::optional<std::string_view> {
            if (line.substr(0, name.size()) != name) return std::nullopt;
            return line.substr(name.size());
        };
        if (auto v = field("PPid:")) {
            if (auto n = leadingNumber<std::int32_t>(*v)) info.parentPid = *n, sawParent = true;
        } else if (auto v = field("Uid:")) {
            if (auto n = leadingNumber<std::uint32_t>(*v)) info.uid = *n, sawUid = true;
        } else if (auto v = field("TracerPid:")) {
            info.traced = leadingNumber<std::int32_t>(*v).value_or(0) != 0;
        }
    }
    if (!sawParent || !sawUid) return std::nullopt;
    info.executablePath = executable(pid);
    return info;
}

std::optional<std::vector<ProcessInfo>> list(const std::optional<uid_t>& uid) {
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir(procRoot().c_str()), ::closedir);
    if (!proc) return std::nullopt;
    std::vector<ProcessInfo> processes;
    while (const dirent* entry = ::readdir(proc.get())) {
        std::int32_t pid = 0;
        const std::string_view name = entry->d_name;
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
        auto info = describe(pid);
        if (!info || (uid && info->uid != *uid)) continue;
        processes.push_back(std::move(*info));
    }
    return processes;
}

// Fields of /proc/<pid>/stat after the command name, which may itself hold
// blanks and brackets.
std::optional<std::vector<std::string>> statFields(std::int32_t pid) {
    const auto contents = readWhole(procPath(pid, "stat"));
    if (!contents) return std::nullopt;
    const std::string line = contents->substr(0, contents->find('\n'));
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

std::optional<std::uint64_t> bootTimeSeconds() {
    std::istringstream in(readWhole(procRoot() + "/stat").value_or(""));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("btime ", 0) == 0) return leadingNumber<std::uint64_t>(std::string_view(line).substr(6));
    return std::nullopt;
}

// The start of a running process in clock ticks after boot: field 22 of
// its stat line, fields[19] here (fields[0] is the state). Nothing when the
// process is gone, or has ended but is not reaped yet.
std::optional<std::uint64_t> startTicks(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto fields = statFields(pid);
    if (!fields || fields->size() < 20) return std::nullopt;
    if ((*fields)[0] == "Z" || (*fields)[0] == "X") return std::nullopt;
    const std::string& ticks = (*fields)[19];
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(ticks.data(), ticks.data() + ticks.size(), value);
    if (error != std::errc() || end != ticks.data() + ticks.size()) return std::nullopt;
    return value;
}

// One listing of /proc/net/tcp or tcp6: the sockets in state 0A (listen).
// Each address is the kernel's 32-bit words in hexadecimal, each word as
// the number the machine reads from the address's bytes.
void addListening(const std::string& file, int family, std::vector<ListeningSocket>& sockets) {
    const auto contents = readWhole(file);
    if (!contents) return;
    std::istringstream lines(*contents);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        if (state != "0A") continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        const std::string_view hex(local.data(), colon);
        unsigned char bytes[16] = {};
        const std::size_t words = family == AF_INET ? 1 : 4;
        if (hex.size() != words * 8) continue;
        bool readable = true;
        for (std::size_t word = 0; word < words; ++word) {
            std::uint32_t value = 0;
            const auto digits = hex.substr(word * 8, 8);
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
            readable = readable && error == std::errc() && end == digits.data() + digits.size();
            std::memcpy(bytes + word * 4, &value, 4);
        }
        std::uint32_t port = 0;
        std::uint64_t node = 0;
        const auto portDigits = std::string_view(local).substr(colon + 1);
        const auto [portEnd, portError] =
            std::from_chars(portDigits.data(), portDigits.data() + portDigits.size(), port, 16);
        const auto [nodeEnd, nodeError] = std::from_chars(inode.data(), inode.data() + inode.size(), node);
        if (!readable || portError != std::errc() || nodeError != std::errc() || port > 0xFFFF) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (!::inet_ntop(family, bytes, text, sizeof text)) continue;
        sockets.push_back({text, static_cast<std::uint16_t>(port), node});
    }
}

}  // namespace

std::optional<std::vector<ListeningSocket>> listeningSockets() {
    const auto root = procRoot();
    if (::access((root + "/net/tcp").c_str(), R_OK) != 0 && ::access((root + "/net/tcp6").c_str(), R_OK) != 0)
        return std::nullopt;
    std::vector<ListeningSocket> sockets;
    addListening(root + "/net/tcp", AF_INET, sockets);
    addListening(root + "/net/tcp6", AF_INET6, sockets);
    return sockets;
}

std::optional<std::vector<std::uint64_t>> socketInodes(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto folder = procPath(pid, "fd");
    std::unique_ptr<DIR, int (*)(DIR*)> descriptors(::opendir(folder.c_str()), ::closedir);
    if (!descriptors) return std::nullopt;
    std::vector<std::uint64_t> inodes;
    constexpr std::string_view prefix = "socket:[";
    while (const dirent* entry = ::readdir(descriptors.get())) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        const auto length = ::readlinkat(::dirfd(descriptors.get()), entry->d_name, target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) continue;
        const std::string_view link(target, static_cast<std::size_t>(length));
        if (link.substr(0, prefix.size()) != prefix || link.back() != ']') continue;
        const auto digits = link.substr(prefix.size(), link.size() - prefix.size() - 1);
        std::uint64_t inode = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
        if (error == std::errc() && end == digits.data() + digits.size()) inodes.push_back(inode);
    }
    return inodes;
}

std::optional<std::vector<ProcessInfo>> all() {
    return list(std::nullopt);
}

std::optional<std::vector<ProcessInfo>> ofUser(uid_t uid) {
    return list(uid);
}

std::optional<std::string> executablePath(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    auto path = executable(pid);
    if (path.empty()) return std::nullopt;
    return path;
}

std::optional<std::vector<std::string>> arguments(std::int32_t pid) {
    return nulList(pid, "cmdline");
}

std::optional<std::vector<std::string>> environment(std::int32_t pid) {
    return nulList(pid, "environ");
}

std::optional<std::string> bootID() {
    const auto contents = readWhole(procRoot() + "/sys/kernel/random/boot_id");
    if (!contents) return std::nullopt;
    std::string id = contents->substr(0, contents->find('\n'));
    if (id.empty()) return std::nullopt;
    return id;
}

std::optional<ProcessStart> start(std::int32_t pid) {
    const auto ticks = startTicks(pid);
    if (!ticks) return std::nullopt;
    auto boot = bootID();
    if (!boot) return std::nullopt;
    return ProcessStart{std::move(*boot), *ticks};
}

std::optional<std::uint64_t> startTime(std::int32_t pid) {
    const auto ticks = startTicks(pid);
    if (!ticks) return std::nullopt;
    const auto boot = bootTimeSeconds();
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!boot || ticksPerSecond <= 0) return std::nullopt;
    const auto perSecond = static_cast<std::uint64_t>(ticksPerSecond);
    return *boot * 1'000'000 + *ticks / perSecond * 1'000'000 + *ticks % perSecond * 1'000'000 / perSecond;
}

void setRootForTesting(std::filesystem::path root) {
    std::lock_guard lock(rootMutex);
    rootForTesting = root.string();
}

}  // namespace tolvane::ProcessList
