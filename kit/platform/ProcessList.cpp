#include "platform/ProcessList.h"

#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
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

// The listening TCP sockets of one address family, from the kernel's socket
// diagnostics: asked for listening sockets only, the kernel looks at its
// table of listeners alone, so a busy machine's thousands of other
// connections (closing ones above all) cost nothing, as they would in
// /proc/net/tcp6, which walks all of them. False when the kernel can't be
// asked.
bool addListening(int fd, int family, std::vector<ListeningSocket>& sockets) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << TCP_LISTEN;
    if (::send(fd, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message)) return false;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        int left = static_cast<int>(count);
        // NLMSG_OK's own test, written without comparing signed with unsigned.
        const auto whole = [](const nlmsghdr* header, int left) {
            return left >= static_cast<int>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
                   header->nlmsg_len <= static_cast<unsigned>(left);
        };
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); whole(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE) return true;
            if (header->nlmsg_type == NLMSG_ERROR) return false;
            const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            char text[INET6_ADDRSTRLEN] = {};
            if (!::inet_ntop(family, socket->id.idiag_src, text, sizeof text)) continue;
            sockets.push_back({text, ntohs(socket->id.idiag_sport), socket->idiag_inode});
        }
    }
    return false;
}

}  // namespace

std::optional<std::vector<ListeningSocket>> listeningSockets() {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    std::vector<ListeningSocket> sockets;
    const bool four = addListening(fd, AF_INET, sockets);
    const bool six = addListening(fd, AF_INET6, sockets);
    ::close(fd);
    if (!four && !six) return std::nullopt;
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
