/*
 * Answers questions about processes and listening TCP sockets by reading a folder laid out as
 * /proc afresh on each call; nothing is cached, so two calls may see different processes. Small
 * parsers turn raw file contents into values, and a failed read travels up as nullopt. The walk
 * over the folder applies the user and scope filters, while lookups by process id skip the scope.
 * Listeners come from the kernel or from the folder's tables, and are matched to processes through
 * the socket inodes their descriptors name.
 */
#include "platform/ProcessList.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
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
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/StoredFile.h"

namespace tolvane {

namespace {

// The whole of a /proc file; nullopt when it cannot be opened or read.
// The bound is far above any table or argument list the system gives.
std::optional<std::string> readWhole(const std::string& path) {
    constexpr std::size_t procLimit = std::size_t(64) << 20;
    auto read = StoredFile::read(path, procLimit, {}, StoredFile::Links::followed);
    // Every state but read ends as nullopt, so callers can't tell a file that is gone from one
    // they may not read.
    if (read.state != StoredFile::State::read) return std::nullopt;
    return std::move(read.bytes);
}

// Reads the number at the start of the text and ignores what follows it: "\t1000\t1001" gives
// 1000. The blanks are skipped by hand because from_chars accepts none. No digits, or a number too
// large for the type, gives nullopt.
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
        // A last piece without a terminator is kept as it stands. "a\0\0b\0" gives "a", "" and
        // "b"; empty input gives an empty list.
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return pieces;
}

// Reads a link's target whatever its length. Failure and an empty target both give an empty
// string.
std::string readLink(const std::string& link) {
    std::string target(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n <= 0) return {};
        // readlink cuts a long target without an error, so a result that fills the buffer may be
        // incomplete; the loop doubles the buffer and asks again until there is room to spare.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// The parent, the real user id, the tracer, the group and whether it has
// ended, from /proc/<pid>/status.
std::optional<ProcessInfo> describe(std::int32_t pid, const std::string& status) {
    ProcessInfo info;
    info.pid = pid;
    bool sawParent = false, sawUid = false;
    std::string_view rest = status;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        auto field = [&](std::string_view name) -> std::optional<std::string_view> {
            // The name has to stand at the start of the line and includes its colon, so "PPid:"
            // can't match inside another field's name.
            if (line.substr(0, name.size()) != name) return std::nullopt;
            return line.substr(name.size());
        };
        if (auto v = field("PPid:")) {
            if (auto n = leadingNumber<std::int32_t>(*v)) info.parentPid = *n, sawParent = true;
        } else if (auto v = field("Uid:")) {
            // The Uid line lists the real, effective, saved and filesystem ids in that order; the
            // leading one is the real id.
            if (auto n = leadingNumber<std::uint32_t>(*v)) info.uid = *n, sawUid = true;
        } else if (auto v = field("TracerPid:")) {
            // The kernel writes 0 here when nothing traces the process.
            info.traced = leadingNumber<std::int32_t>(*v).value_or(0) != 0;
        } else if (auto v = field("NSpgid:")) {
            // The first is the group as this /proc's namespace numbers it.
            info.group = leadingNumber<std::int32_t>(*v).value_or(0);
        } else if (auto v = field("State:")) {
            const auto state = v->find_first_not_of(" \t");
            // The state letter follows a tab. Z is a zombie and X a dead process.
            info.ended = state != std::string_view::npos && ((*v)[state] == 'Z' || (*v)[state] == 'X');
        }
    }
    // Without this check a status lacking these lines would pass for a process of root, as uid
    // defaults to 0. The other fields may be missing and then keep their defaults.
    if (!sawParent || !sawUid) return std::nullopt;
    return info;
}

// Fields of a stat line after the command name, which may itself hold
// blanks and brackets.
std::optional<std::vector<std::string>> statFields(const std::optional<std::string>& contents) {
    if (!contents) return std::nullopt;
    const std::string line = contents->substr(0, contents->find('\n'));
    // The last bracket closes the name, since the fields after it hold none. For "12 (a) b) S 1"
    // the fields are "S" and "1"; searching for the first bracket would make "b)" the state.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// The start of a running process in clock ticks after boot, from its stat
// line: field 22, fields[19] here (fields[0] is the state). Nothing when
// the process is gone, or has ended but is not reaped yet.
std::optional<std::uint64_t> startTicks(const std::optional<std::string>& stat) {
    const auto fields = statFields(stat);
    if (!fields || fields->size() < 20) return std::nullopt;
    // A zombie still has a stat line with its old start time, so the state has to be looked at
    // before the ticks are used.
    if ((*fields)[0] == "Z" || (*fields)[0] == "X") return std::nullopt;
    const std::string& ticks = (*fields)[19];
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(ticks.data(), ticks.data() + ticks.size(), value);
    // from_chars stops at the first character that is no digit, so the end is compared too: the
    // whole field must be a number.
    if (error != std::errc() || end != ticks.data() + ticks.size()) return std::nullopt;
    return value;
}

// /proc/net/tcp6, which walks all of them. False when the kernel can't be
// asked.
bool addListening(int fd, int family, std::vector<ListeningSocket>& sockets) {
    // Appends the listeners of one family to sockets. It needs a socket-diagnostics netlink socket
    // and reads the answer up to its end marker, so that the same descriptor can carry the next
    // request. On failure, entries already appended stay.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // NLM_F_DUMP asks for every matching socket instead of a single one.
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // The field is a mask with one bit for each TCP state, so the state's number has to be shifted
    // into place.
    message.request.idiag_states = 1u << TCP_LISTEN;
    if (::send(fd, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message)) return false;
    // The buffer is read through nlmsghdr pointers below and so needs that type's alignment.
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        int left = static_cast<int>(count);
        // NLMSG_OK's own test, written without comparing signed with unsigned.
        const auto whole = [](const nlmsghdr* header, int left) {
            // NLMSG_NEXT takes the aligned length off left, which can drop below zero after the
            // last message. The signed comparison comes first and ends the loop then, before the
            // header is touched.
            return left >= static_cast<int>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
                   header->nlmsg_len <= static_cast<unsigned>(left);
        };
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); whole(header, left);
             header = NLMSG_NEXT(header, left)) {
            // The dump may span several datagrams; this marker alone says the list is complete,
            // and it is the only way to true.
            if (header->nlmsg_type == NLMSG_DONE) return true;
            if (header->nlmsg_type == NLMSG_ERROR) return false;
            const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            char text[INET6_ADDRSTRLEN] = {};
            // inet_ntop reads 4 bytes of the address for IPv4 and 16 for IPv6.
            if (!::inet_ntop(family, socket->id.idiag_src, text, sizeof text)) continue;
            // The port arrives in network byte order. Port 8080 is the bytes 1F 90, which a
            // little-endian machine would read as 36895 without ntohs.
            sockets.push_back({text, ntohs(socket->id.idiag_sport), socket->idiag_inode, socket->idiag_uid});
        }
    }
    // Receiving failed or ended before the end marker, so the list may be incomplete.
    return false;
}


// The kernel's listeners, IPv4 and IPv6; nullopt when it can't be asked.
std::optional<std::vector<ListeningSocket>> kernelListeners() {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    std::vector<ListeningSocket> sockets;
    const bool four = addListening(fd, AF_INET, sockets);
    const bool six = addListening(fd, AF_INET6, sockets);
    ::close(fd);
    // One family's answer is enough; the list is given up when both requests fail.
    if (!four && !six) return std::nullopt;
    return sockets;
}

// The listening sockets a /proc/net/tcp or tcp6 table lists: a local
// address of 4-byte words, each in hexadecimal as the machine holds it in
// memory, a port in hexadecimal, state 0A (listening), the user in the
// eighth column and the inode in the tenth. False when the table can't be read.
bool addListed(const std::string& table, int family, std::vector<ListeningSocket>& sockets) {
    const auto contents = readWhole(table);
    if (!contents) return false;
    std::istringstream lines(*contents);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> columns;
        for (std::string word; words >> word;) columns.push_back(word);
        // The inode in columns[9] is the last one needed, so ten columns are the least a row can
        // have.
        if (columns.size() < 10 || columns[3] != "0A") continue;
        const auto& local = columns[1];
        const auto colon = local.find(':');
        const std::size_t length = family == AF_INET ? 4 : 16;
        // An address has 8 digits for IPv4 and 32 for IPv6. The fixed offsets of the loop below
        // rely on this, and a row without a colon fails here as well.
        if (colon != length * 2) continue;
        unsigned char address[16] = {};
        bool read = true;
        for (std::size_t word = 0; word < length / 4 && read; ++word) {
            std::uint32_t value = 0;
            const char* first = local.data() + word * 8;
            const auto [end, error] = std::from_chars(first, first + 8, value, 16);
            read = error == std::errc() && end == first + 8;
            // Copying the value back in the machine's own byte order restores the address bytes.
            // On a little-endian machine "0100007F" is read as 0x0100007F and stored as 7F 00 00
            // 01, which is 127.0.0.1.
            std::memcpy(address + word * 4, &value, 4);
        }
        std::uint16_t port = 0;
        std::uint64_t inode = 0;
        std::uint32_t uid = 0;
        const auto portText = std::string_view(local).substr(colon + 1);
        // Unlike the address, the port is printed as a plain number and needs no byte swap: "1F90"
        // is 8080.
        const auto [portEnd, portError] = std::from_chars(portText.data(), portText.data() + portText.size(), port, 16);
        const auto [inodeEnd, inodeError] =
            std::from_chars(columns[9].data(), columns[9].data() + columns[9].size(), inode);
        const auto [uidEnd, uidError] = std::from_chars(columns[7].data(), columns[7].data() + columns[7].size(), uid);
        char text[INET6_ADDRSTRLEN] = {};
        // A row that can't be read is left out; it doesn't fail the table.
        if (!read || portError != std::errc() || inodeError != std::errc() || uidError != std::errc() ||
            !::inet_ntop(family, address, text, sizeof text))
            continue;
        sockets.push_back({text, port, inode, uid});
    }
    return true;
}

}  // namespace

ProcessList::ProcessList(std::filesystem::path root, std::optional<Scope> scope)
    : root_(std::move(root)), scope_(std::move(scope)) {}

ProcessList ProcessList::machine() {
    const char* variable = std::getenv("TOLVANE_PROCESS_SCOPE");
    // Unset and empty both mean no scope, which shows the whole machine.
    if (!variable || !*variable) return ProcessList();
    const char* value = std::getenv(variable);
    // With TOLVANE_PROCESS_SCOPE=RUN and RUN=7, the list shows processes that started with the
    // entry "RUN=7".
    return ProcessList("/proc", Scope{variable, value ? value : ""});
}

std::string ProcessList::path(std::int32_t pid, const char* entry) const {
    return (root_ / std::to_string(pid) / entry).string();
}

bool ProcessList::inScope(std::int32_t pid) const {
    if (!scope_ || pid == ::getpid()) return true;
    const auto entries = environment(pid);
    // A process whose environment can't be read counts as out of scope.
    if (!entries) return false;
    const std::string wanted = scope_->variable + "=" + scope_->value;
    // Whole entries are compared, so "RUN=7" doesn't match "RUN=70".
    return std::find(entries->begin(), entries->end(), wanted) != entries->end();
}

std::optional<ProcessInfo> ProcessList::process(std::int32_t pid) const {
    if (pid <= 0) return std::nullopt;
    const auto status = readWhole(path(pid, "status"));
    if (!status) return std::nullopt;
    auto info = describe(pid, *status);
    // A program link that can't be read doesn't drop the process; only the status file decides
    // whether there is one.
    if (info) info->executablePath = readLink(path(pid, "exe"));
    return info;
}

// The walk behind all and ofUser; without a uid it takes the processes of every user.
std::optional<std::vector<ProcessInfo>> ProcessList::list(const std::optional<uid_t>& uid) const {
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir(root_.c_str()), ::closedir);
    if (!proc) return std::nullopt;
    std::vector<ProcessInfo> processes;
    while (const dirent* entry = ::readdir(proc.get())) {
        std::int32_t pid = 0;
        const std::string_view name = entry->d_name;
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // /proc also holds entries such as "self" and "net". Only a name that is a positive number
        // from end to end is a process.
        if (error != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
        auto info = process(pid);
        // The scope is checked last because it reads another file, the environment, which is
        // spared for processes the user filter drops. A process that ended since readdir has no
        // info and is passed over.
        if (!info || (uid && info->uid != *uid) || !inScope(pid)) continue;
        processes.push_back(std::move(*info));
    }
    return processes;
}

std::optional<std::vector<ProcessInfo>> ProcessList::all() const { return list(std::nullopt); }

std::optional<std::vector<ProcessInfo>> ProcessList::ofUser(uid_t uid) const { return list(uid); }

// The answer is also false when the processes can't be listed. Since it rests on all, members of
// the group outside the scope go unseen.
bool ProcessList::groupHasOthers(std::int32_t leader) const {
    const auto processes = all();
    return processes && std::any_of(processes->begin(), processes->end(), [&](const ProcessInfo& process) {
               return process.pid != leader && process.group == leader && !process.ended;
           });
}

std::optional<std::string> ProcessList::executablePath(std::int32_t pid) const {
    if (pid <= 0) return std::nullopt;
    auto executable = readLink(path(pid, "exe"));
    // Here an unreadable link is nullopt, while process leaves the field empty.
    if (executable.empty()) return std::nullopt;
    return executable;
}

std::optional<std::vector<std::string>> ProcessList::arguments(std::int32_t pid) const {
    auto contents = readWhole(path(pid, "cmdline"));
    if (!contents) return std::nullopt;
    // Kernel threads and zombies have an empty cmdline, which gives an empty list and not nullopt.
    return splitAtNul(*contents);
}

std::optional<std::vector<std::string>> ProcessList::environment(std::int32_t pid) const {
    auto contents = readWhole(path(pid, "environ"));
    if (!contents) return std::nullopt;
    return splitAtNul(*contents);
}

std::optional<std::map<std::string, std::string>> ProcessList::variables(std::int32_t pid) const {
    const auto entries = environment(pid);
    if (!entries) return std::nullopt;
    std::map<std::string, std::string> named;
    // The first "=" divides an entry, so "A=b=c" gives A the value "b=c". Entries without one are
    // skipped, and emplace leaves a name already present untouched, which makes the first one win.
    for (const auto& entry : *entries)
        if (const auto equals = entry.find('='); equals != std::string::npos)
            named.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    return named;
}

std::optional<std::string> ProcessList::bootID() const {
    const auto contents = readWhole((root_ / "sys/kernel/random/boot_id").string());
    if (!contents) return std::nullopt;
    std::string id = contents->substr(0, contents->find('\n'));
    // An empty id would make starts from different boots compare equal, so it counts as
    // unreadable.
    if (id.empty()) return std::nullopt;
    return id;
}

std::optional<ProcessStart> ProcessList::start(std::int32_t pid) const {
    if (pid <= 0) return std::nullopt;
    const auto ticks = startTicks(readWhole(path(pid, "stat")));
    if (!ticks) return std::nullopt;
    auto boot = bootID();
    if (!boot) return std::nullopt;
    return ProcessStart{std::move(*boot), *ticks};
}

std::optional<std::uint64_t> ProcessList::startTime(std::int32_t pid) const {
    if (pid <= 0) return std::nullopt;
    const auto ticks = startTicks(readWhole(path(pid, "stat")));
    if (!ticks) return std::nullopt;
    std::optional<std::uint64_t> boot;
    // An unreadable stat file becomes empty text; the loop then finds no btime line and the result
    // is nullopt.
    std::istringstream in(readWhole((root_ / "stat").string()).value_or(""));
    for (std::string line; !boot && std::getline(in, line);)
        if (line.rfind("btime ", 0) == 0) boot = leadingNumber<std::uint64_t>(std::string_view(line).substr(6));
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!boot || ticksPerSecond <= 0) return std::nullopt;
    const auto perSecond = static_cast<std::uint64_t>(ticksPerSecond);
    // btime is in seconds. Whole seconds and the remaining ticks are converted separately, which
    // keeps the products small, and the remainder is multiplied before it is divided so that its
    // fraction survives. At 100 ticks a second, 12345 ticks are 123 seconds and 45 ticks, or
    // 123,450,000 microseconds after boot.
    return *boot * 1'000'000 + *ticks / perSecond * 1'000'000 + *ticks % perSecond * 1'000'000 / perSecond;
}

// Collects the inodes in the order the descriptors are listed. A socket open under two descriptors
// appears twice.
std::optional<std::vector<std::uint64_t>> ProcessList::socketInodes(std::int32_t pid) const {
    if (pid <= 0) return std::nullopt;
    const auto folder = path(pid, "fd");
    std::unique_ptr<DIR, int (*)(DIR*)> descriptors(::opendir(folder.c_str()), ::closedir);
    if (!descriptors) return std::nullopt;
    std::vector<std::uint64_t> inodes;
    constexpr std::string_view prefix = "socket:[";
    while (const dirent* entry = ::readdir(descriptors.get())) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        const auto length = ::readlinkat(::dirfd(descriptors.get()), entry->d_name, target, sizeof target);
        // A socket link has at most 29 characters: the prefix, 20 digits and the bracket. One that
        // fills the buffer may be cut and is no socket, so it is skipped.
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) continue;
        const std::string_view link(target, static_cast<std::size_t>(length));
        if (link.substr(0, prefix.size()) != prefix || link.back() != ']') continue;
        // For "socket:[12345]" this takes 14 - 8 - 1 = 5 characters. The bracket check above
        // guarantees that the length doesn't go below zero.
        const auto digits = link.substr(prefix.size(), link.size() - prefix.size() - 1);
        std::uint64_t inode = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
        if (error == std::errc() && end == digits.data() + digits.size()) inodes.push_back(inode);
    }
    return inodes;
}

std::optional<bool> ProcessList::holdsLock(std::int32_t pid, const std::filesystem::path& file) const {
    struct stat wanted {};
    // A file that can't be looked up gives nullopt too, as there is then nothing to compare the
    // descriptors with.
    if (pid <= 0 || ::stat(file.c_str(), &wanted) != 0) return std::nullopt;
    const auto folder = path(pid, "fd");
    std::unique_ptr<DIR, int (*)(DIR*)> descriptors(::opendir(folder.c_str()), ::closedir);
    if (!descriptors) return std::nullopt;
    while (const dirent* entry = ::readdir(descriptors.get())) {
        if (entry->d_name[0] == '.') continue;
        struct stat named {};
        // fstatat follows the descriptor's link to the open file. Comparing device and inode finds
        // the file under whatever path it was opened.
        if (::fstatat(::dirfd(descriptors.get()), entry->d_name, &named, 0) != 0 || named.st_dev != wanted.st_dev ||
            named.st_ino != wanted.st_ino)
            continue;
        const auto info = readWhole(path(pid, "fdinfo") + "/" + entry->d_name);
        // The kernel adds a "lock:" line to fdinfo for a lock held through that descriptor. A
        // match without one doesn't end the search, as another descriptor of the same file may
        // hold the lock.
        if (info && (info->starts_with("lock:") || info->find("\nlock:") != std::string::npos)) return true;
    }
    return false;
}

// Lists every listener without regard to the scope; listeningSockets narrows the result. Kernel
// diagnostics know nothing of a folder laid out elsewhere, so such a root is read through its
// tables.
std::optional<std::vector<ListeningSocket>> ProcessList::allListening() const {
    if (root_ == "/proc") return kernelListeners();
    std::vector<ListeningSocket> sockets;
    const bool four = addListed((root_ / "net/tcp").string(), AF_INET, sockets);
    const bool six = addListed((root_ / "net/tcp6").string(), AF_INET6, sockets);
    if (!four && !six) return std::nullopt;
    return sockets;
}

std::optional<std::vector<ListeningSocket>> ProcessList::listeningSockets() const {
    auto sockets = allListening();
    // Without a scope the walk over every process's descriptors is spared.
    if (!sockets || !scope_) return sockets;
    // Only the sockets a process in scope has open.
    const auto processes = all();
    if (!processes) return std::nullopt;
    std::set<std::uint64_t> held;
    // A process whose descriptors can't be read adds nothing, so listeners that only it holds drop
    // out of the scoped list.
    for (const auto& process : *processes)
        for (const auto inode : socketInodes(process.pid).value_or(std::vector<std::uint64_t>{})) held.insert(inode);
    std::erase_if(*sockets, [&](const ListeningSocket& socket) { return !held.contains(socket.inode); });
    return sockets;
}

namespace {

std::vector<std::uint64_t> inodesOn(const std::vector<ListeningSocket>& sockets, std::uint16_t port,
                                    const std::set<std::string>& addresses) {
    std::vector<std::uint64_t> inodes;
    for (const auto& socket : sockets)
        if (socket.port == port && (addresses.empty() || addresses.contains(socket.address)))
            inodes.push_back(socket.inode);
    std::sort(inodes.begin(), inodes.end());
    return inodes;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> ProcessList::listenersOn(std::uint16_t port,
                                                                   const std::set<std::string>& addresses) const {
    // The unscoped list is used so that a listener of a process outside the scope is counted as
    // well.
    const auto sockets = allListening();
    if (!sockets) return std::nullopt;
    return inodesOn(*sockets, port, addresses);
}

std::optional<std::uint32_t> ProcessList::listenerUser(std::uint16_t port) const {
    const auto sockets = listeningSockets();
    if (!sockets) return std::nullopt;
    // IPv4 listeners are appended before IPv6 ones, so when both families listen on the port the
    // IPv4 socket's user is given.
    const auto found = std::find_if(sockets->begin(), sockets->end(),
                                    [&](const ListeningSocket& socket) { return socket.port == port; });
    if (found == sockets->end()) return std::nullopt;
    return found->uid;
}

bool ProcessList::holdsEvery(std::int32_t pid, const std::vector<std::uint64_t>& listeners) const {
    // all_of is true for an empty list, which would make every process the holder of a port nobody
    // listens on.
    if (listeners.empty()) return false;
    const auto held = socketInodes(pid);
    if (!held) return false;
    // Each listener has to be found: with listeners 5 and 9, a process holding 3 and 9 fails.
    return std::all_of(listeners.begin(), listeners.end(), [&](std::uint64_t inode) {
        return std::find(held->begin(), held->end(), inode) != held->end();
    });
}

std::optional<std::int32_t> ProcessList::holderOfListener(std::uint16_t port,
                                                          const std::set<std::string>& addresses) const {
    // The holder is looked for in scope.
    const auto listeners = listenersOn(port, addresses);
    if (!listeners || listeners->empty()) return std::nullopt;
    // Looking at another user's descriptors generally takes privileges, so the search keeps to
    // this user's processes.
    const auto processes = ofUser(::getuid());
    if (!processes) return std::nullopt;
    for (const auto& process : *processes)
        if (holdsEvery(process.pid, *listeners)) return process.pid;
    // Also reached when the port's sockets are spread over several processes and none of them
    // holds the full set.
    return std::nullopt;
}

}  // namespace tolvane
