#pragma once
// The machine's processes as /proc shows them: who they are, what they run
// and with which arguments and environment. Reads files only; starts nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tolvane {

struct ProcessInfo {
    std::int32_t pid = 0;
    std::int32_t parentPid = 0;
    std::uint32_t uid = 0;       // the real user id
    bool traced = false;         // a debugger (any ptrace tracer) is attached
    std::string executablePath;  // as the kernel gives it (raw bytes); empty when unreadable
    bool operator==(const ProcessInfo&) const = default;
};

// Which run of a process this is: the boot it runs in and when it started
// after that boot. Neither moves when the wall clock is stepped, and a
// process of another boot with the same id and start differs in its boot.
struct ProcessStart {
    std::string bootID;       // as /proc/sys/kernel/random/boot_id gives it
    std::uint64_t ticks = 0;  // clock ticks after boot
    bool operator==(const ProcessStart&) const = default;
};

// A TCP socket listening in this process's network namespace, as the
// kernel's socket diagnostics (what /proc/net/tcp and tcp6 show) give it.
struct ListeningSocket {
    std::string address;  // its local address as text: "127.0.0.1", "0.0.0.0", "::1", "::", …
    std::uint16_t port = 0;
    std::uint64_t inode = 0;  // the socket's inode, as /proc/<pid>/fd names it ("socket:[inode]")
    bool operator==(const ListeningSocket&) const = default;
};

namespace ProcessList {

// Every process that can be seen, in the order /proc lists them; nullopt
// when /proc cannot be read. Processes that end while the list is read are
// left out.
std::optional<std::vector<ProcessInfo>> all();
// The processes whose real user id is `uid`.
std::optional<std::vector<ProcessInfo>> ofUser(uid_t uid);

// The command line, argument 0 first; nullopt when it cannot be read (the
// process is gone, or it belongs to someone we may not inspect).
std::optional<std::vector<std::string>> arguments(std::int32_t pid);
// The environment entries ("NAME=value") the process started with.
std::optional<std::vector<std::string>> environment(std::int32_t pid);
// The path of the program the process runs, as the kernel gives it;
// nothing for a process id of 0 or below, or when it cannot be read.
std::optional<std::string> executablePath(std::int32_t pid);
// The run the process is; nullopt when it is gone or has ended but is not
// reaped yet. What records compare to tell a process from a later one with
// the same id.
std::optional<ProcessStart> start(std::int32_t pid);
// The boot this machine runs in; nullopt when it cannot be read.
std::optional<std::string> bootID();
// When the process started, in microseconds since 1970, as the kernel's
// boot time gives it; nullopt as for start. The kernel moves its boot time
// when the wall clock is stepped, so this is no identity: it only judges
// records of older builds, which name a process this way.
std::optional<std::uint64_t> startTime(std::int32_t pid);

// The TCP sockets listening now, IPv4 and IPv6, whatever the root set for
// testing; nullopt when the kernel can't be asked.
std::optional<std::vector<ListeningSocket>> listeningSockets();
// The inodes of the sockets the process has open; nullopt when its
// descriptors can't be read (it is gone, or we may not look at them).
std::optional<std::vector<std::uint64_t>> socketInodes(std::int32_t pid);

// Reads a folder laid out as /proc instead of /proc; empty: /proc again.
void setRootForTesting(std::filesystem::path root);

}  // namespace ProcessList

}  // namespace tolvane
