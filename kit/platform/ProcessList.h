#pragma once
// The machine's processes as /proc shows them: who they are, what they run
// and with which arguments and environment, the TCP sockets listening and
// who holds them. Reads files only; starts nothing.
//
// A ProcessList reads one folder laid out as /proc, normally /proc itself,
// so a test reads a folder it laid out instead. It may be given a scope: it
// then lists only the processes that started with one variable set to one
// value, and the listeners they hold, so that whatever else runs on the
// machine stays out of sight.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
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
    std::int32_t group = 0;      // its process group
    bool ended = false;          // it has ended and waits to be reaped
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
    std::uint32_t uid = 0;    // the user whose socket it is
    bool operator==(const ListeningSocket&) const = default;
};

class ProcessList {
public:
    // The processes a list shows: those whose environment held
    // "<variable>=<value>" when they started, and this process itself.
    struct Scope {
        std::string variable;
        std::string value;
        bool operator==(const Scope&) const = default;
    };

    // `root` is a folder laid out as /proc. Its listening sockets are the
    // kernel's when it is /proc, else those its net/tcp and net/tcp6 list.
    explicit ProcessList(std::filesystem::path root = "/proc", std::optional<Scope> scope = std::nullopt);

    // This machine's processes. When TOLVANE_PROCESS_SCOPE names a variable,
    // in the scope of the value this process has for it (none: the
    // processes that started with it empty): whoever starts a program that
    // way keeps what else runs here out of its sight, as what the program
    // starts inherits both.
    static ProcessList machine();

    const std::filesystem::path& root() const { return root_; }
    const std::optional<Scope>& scope() const { return scope_; }

    // Every process in scope, in the order /proc lists them; nullopt when
    // /proc cannot be read. Processes that end while the list is read are
    // left out.
    std::optional<std::vector<ProcessInfo>> all() const;
    // The processes in scope whose real user id is `uid`.
    std::optional<std::vector<ProcessInfo>> ofUser(uid_t uid) const;

    // What follows reads the process named, in scope or not: its id came
    // from somewhere other than a look over the whole machine.
    //
    // Its parent, user, program and group; nullopt when it is gone.
    std::optional<ProcessInfo> process(std::int32_t pid) const;
    // The command line, argument 0 first; nullopt when it cannot be read (the
    // process is gone, or it belongs to someone we may not inspect).
    std::optional<std::vector<std::string>> arguments(std::int32_t pid) const;
    // The environment entries ("NAME=value") the process started with.
    std::optional<std::vector<std::string>> environment(std::int32_t pid) const;
    // The same as names and values; of a name given twice, the first, as
    // the process's own getenv reads it.
    std::optional<std::map<std::string, std::string>> variables(std::int32_t pid) const;
    // The path of the program the process runs, as the kernel gives it;
    // nothing for a process id of 0 or below, or when it cannot be read.
    std::optional<std::string> executablePath(std::int32_t pid) const;
    // The run the process is; nullopt when it is gone or has ended but is not
    // reaped yet. What records compare to tell a process from a later one with
    // the same id.
    std::optional<ProcessStart> start(std::int32_t pid) const;
    // The boot this machine runs in; nullopt when it cannot be read.
    std::optional<std::string> bootID() const;
    // When the process started, in microseconds since 1970, as the kernel's
    // boot time gives it; nullopt as for start. The kernel moves its boot time
    // when the wall clock is stepped, so this is no identity: it only judges
    // records of older builds, which name a process this way.
    std::optional<std::uint64_t> startTime(std::int32_t pid) const;
    // Whether a process in scope other than `leader` is in the process group
    // `leader` heads. One that has ended and waits to be reaped has stopped
    // working and does not count.
    bool groupHasOthers(std::int32_t leader) const;
    // The inodes of the sockets the process has open; nullopt when its
    // descriptors can't be read (it is gone, or we may not look at them).
    std::optional<std::vector<std::uint64_t>> socketInodes(std::int32_t pid) const;
    // Whether one of the process's descriptors names the file and holds a
    // lock on it (a process that only tested the lock holds none); nullopt
    // when its descriptors can't be read.
    std::optional<bool> holdsLock(std::int32_t pid, const std::filesystem::path& file) const;

    // The TCP sockets listening now, IPv4 and IPv6, held by a process in
    // scope; nullopt when they can't be listed.
    std::optional<std::vector<ListeningSocket>> listeningSockets() const;
    // The inodes, in order, of the sockets listening on the port at one of
    // the addresses (at any address when none is given), in scope or not:
    // what a caller checks a process it knows of holds, where a listener of
    // anyone else's would take connections too. Nullopt when they can't be
    // listed.
    std::optional<std::vector<std::uint64_t>> listenersOn(std::uint16_t port,
                                                          const std::set<std::string>& addresses = {}) const;
    // The user whose socket listens on the port (the first listed of those
    // held in scope): whose a listener is whose process can't be looked at.
    // Nullopt when none listens there or they can't be listed.
    std::optional<std::uint32_t> listenerUser(std::uint16_t port) const;
    // Whether there are such listeners and the process holds every one.
    bool holdsEvery(std::int32_t pid, const std::vector<std::uint64_t>& listeners) const;
    // The process of this user, in scope, that holds every socket listening
    // on the port at one of the addresses (any address when none is given),
    // the first /proc lists when several share them; nullopt when none
    // listens there or no such process holds them all.
    std::optional<std::int32_t> holderOfListener(std::uint16_t port,
                                                 const std::set<std::string>& addresses = {}) const;

private:
    std::filesystem::path root_;
    std::optional<Scope> scope_;

    std::optional<std::vector<ProcessInfo>> list(const std::optional<uid_t>& uid) const;
    bool inScope(std::int32_t pid) const;
    std::optional<std::vector<ListeningSocket>> allListening() const;
    std::string path(std::int32_t pid, const char* entry) const;
};

}  // namespace tolvane
