/*
 * Serves the files under one folder over AFC and decides which folder a connection gets.
 * AfcServer::serve reads a request, checks its lengths, passes it through answer and served to the
 * handler for its operation, and writes one reply before reading the next. Handlers return a
 * packet or throw AfcRefusal, which answer turns into a Status reply. Item paths are made relative
 * by afcInsideRoot and opened beneath rootFd_, and open files are kept in files_ under handles
 * until closed or until the server goes. The end of the file ties this to the media folder and the
 * app containers through two lockdown services and two control commands.
 */
#include "appledevice/AfcService.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "appledevice/CoreDeviceControlService.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceServices.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/LockdownShims.h"
#include "appledevice/ServiceControl.h"
#include "protocols/quellink/AfcClient.h"
#include "protocols/quellink/ServiceErrors.h"

namespace tolvane::appledevice {

namespace {

using quellink::AfcError;
using quellink::afc::AfcOpcode;

constexpr std::uint64_t opcode(AfcOpcode operation) { return static_cast<std::uint64_t>(operation); }

using quellink::afc::AfcPacketHeader;
constexpr std::size_t afcHeaderSize = AfcPacketHeader::size;

// A request's failure: the status code the host is answered with.
struct AfcRefusal {
    // Thrown from the helpers and handlers and turned into a Status reply by AfcServer::answer. It
    // has no std::exception base, so a handler for std::exception doesn't catch it.
    AfcError code;
};

// Several errors share one code: a path that runs through a plain file (ENOTDIR) is answered like
// a missing one, and a rename or hard link across mounts (EXDEV) like a forbidden one. An errno
// with no case becomes UnknownError.
AfcError afcCodeOfErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return AfcError::ObjectNotFound;
        case EISDIR: return AfcError::ObjectIsDir;
        case EACCES:
        case EPERM:
        case EROFS:
        case EXDEV: return AfcError::PermDenied;
        case EEXIST: return AfcError::ObjectExists;
        case ENOTEMPTY: return AfcError::DirNotEmpty;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return AfcError::NoSpaceLeft;
        case EBUSY:
        case ETXTBSY: return AfcError::ObjectBusy;
        case EAGAIN: return AfcError::OpWouldBlock;
        case EINTR: return AfcError::OpInterrupted;
        case EIO: return AfcError::IoError;
        case ENOMEM: return AfcError::NoMem;
        case EMFILE:
        case ENFILE:
        case EMLINK: return AfcError::NoResources;
        case EINVAL:
        case ELOOP:
        case ENAMETOOLONG:
        case EBADF: return AfcError::InvalidArg;
        default: return AfcError::UnknownError;
    }
}

// errno is read before the stack unwinds, so the closes done by destructors on the way out can't
// change the code.
[[noreturn]] void afcRefuseErrno() { throw AfcRefusal{afcCodeOfErrno(errno)}; }

// Lowest byte first: 2C 01 followed by six zeros is 0x2C + (0x01 << 8) = 300. The length isn't
// checked here; the caller must know that eight bytes follow `at`.
std::uint64_t afcLe64(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t b = 0; b < 8; ++b) value |= static_cast<std::uint64_t>(bytes[at + b]) << (8 * b);
    return value;
}

// The reverse of afcLe64: 300 is appended as 2C 01 and six zeros, whatever the machine's own byte
// order.
void afcAppendLe64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (std::size_t b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
}

// The header data's 64-bit argument at `index`; InvalidArg when it is short.
std::uint64_t afcArgument(const AfcServer::Packet& request, std::size_t index) {
    // The argument must be there in full: index 2 needs (2 + 1) * 8 = 24 bytes of header data.
    if (request.headerData.size() < (index + 1) * 8) throw AfcRefusal{AfcError::InvalidArg};
    return afcLe64(request.headerData, index * 8);
}

// The NUL-ended texts of the header data from `offset` (a last one may
// have no NUL).
std::vector<std::string> afcTexts(const AfcServer::Packet& request, std::size_t offset) {
    std::vector<std::string> texts;
    if (offset > request.headerData.size()) return texts;
    std::string current;
    // Tells an unfinished last text from none: "a", NUL, "b" gives two texts, but "a", NUL gives
    // one and no empty text after it. A lone NUL does give one empty text.
    bool any = false;
    for (std::size_t i = offset; i < request.headerData.size(); ++i) {
        any = true;
        if (request.headerData[i] == 0) {
            texts.push_back(std::move(current));
            current.clear();
            any = false;
        } else {
            current.push_back(static_cast<char>(request.headerData[i]));
        }
    }
    if (any) texts.push_back(std::move(current));
    return texts;
}

// A host path inside the root, as a relative path with no "." or ".."
// ("" is the root itself). One that climbs above the root is refused.
std::string afcInsideRoot(const std::string& hostPath) {
    // Works on the text alone, before links are looked at: "/DCIM//x/../100APPLE/" becomes
    // "DCIM/100APPLE", while "a/../.." is refused at its second "..". A leading slash only adds an
    // empty part, so absolute and relative paths mean the same.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= hostPath.size()) {
        const auto end = std::min(hostPath.find('/', start), hostPath.size());
        const auto part = hostPath.substr(start, end - start);
        // At the last part `end` is the string's size, so `start` goes one past it and the loop
        // ends.
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) throw AfcRefusal{AfcError::PermDenied};
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string inside;
    for (const auto& part : parts) inside += (inside.empty() ? "" : "/") + part;
    return inside;
}

// openat2 with the root as the whole file system: links are followed but
// never out of it (an absolute target starts at the root, ".." stops there).
int afcOpenInRoot(int rootFd, const std::string& inside, std::uint64_t flags, std::uint64_t mode = 0) {
    open_how how{};
    // openat2 takes nothing but O_DIRECTORY and O_CLOEXEC beside O_PATH.
    how.flags = flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY);
    // openat2 fails with EINVAL when a mode is given without O_CREAT, where plain open would
    // ignore it.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    // The kernel answers an empty path with ENOENT, so the root is opened as ".".
    const char* path = inside.empty() ? "." : inside.c_str();
    for (;;) {
        const long fd = ::syscall(SYS_openat2, rootFd, path, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EAGAIN can mean that a rename or mount elsewhere kept the kernel from confirming that a
        // ".." stayed inside the root; the lookup is then simply tried again.
        if (errno != EAGAIN && errno != EINTR) afcRefuseErrno();
    }
}

// An item's folder, opened inside the root, and its own name: for the
// operations that act on a name itself (a link is not followed).
struct AfcEntry {
    int folder = -1;
    std::string name;
    AfcEntry(int rootFd, const std::string& hostPath) {
        const auto inside = afcInsideRoot(hostPath);
        // The root itself is no entry of a folder the host may change.
        if (inside.empty()) throw AfcRefusal{AfcError::PermDenied};
        // "a/b/c" splits into folder "a/b" and name "c"; a plain "c" lies in the root itself,
        // opened through the empty path. Links in the folder part are followed inside the root.
        const auto slash = inside.rfind('/');
        name = slash == std::string::npos ? inside : inside.substr(slash + 1);
        // The descriptor is opened as the constructor's last step: if a constructor throws, its
        // destructor doesn't run, and nothing would close it.
        folder = afcOpenInRoot(rootFd, slash == std::string::npos ? std::string() : inside.substr(0, slash),
                               O_PATH | O_DIRECTORY);
    }
    ~AfcEntry() {
        if (folder >= 0) ::close(folder);
    }
    AfcEntry(const AfcEntry&) = delete;
    AfcEntry& operator=(const AfcEntry&) = delete;
};

// Closes its descriptor at the end of the scope. Setting `fd` to -1 hands the descriptor over to
// another owner, as readFolder and openFile do.
struct AfcFd {
    int fd;
    explicit AfcFd(int fd) : fd(fd) {}
    ~AfcFd() {
        if (fd >= 0) ::close(fd);
    }
    AfcFd(const AfcFd&) = delete;
    AfcFd& operator=(const AfcFd&) = delete;
};

const char* afcKindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "S_IFDIR";
    if (S_ISREG(mode)) return "S_IFREG";
    if (S_ISLNK(mode)) return "S_IFLNK";
    if (S_ISCHR(mode)) return "S_IFCHR";
    if (S_ISBLK(mode)) return "S_IFBLK";
    if (S_ISFIFO(mode)) return "S_IFIFO";
    return "S_IFSOCK";
}

// Widened to 64 bits before multiplying: 5 s and 7 ns give 5000000007.
std::int64_t afcNanoseconds(const statx_timestamp& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Key, NUL, value, NUL, …: how the device lists an item's information.
void afcPutPair(std::vector<std::uint8_t>& out, const std::string& key, const std::string& value) {
    out.insert(out.end(), key.begin(), key.end());
    out.push_back(0);
    out.insert(out.end(), value.begin(), value.end());
    out.push_back(0);
}

std::vector<std::uint8_t> afcFileInfo(int folder, const char* name) {
    struct statx st {};
    // An empty name asks about the folder descriptor itself, which is how fileInfo describes the
    // root. Otherwise a link is described as a link, not as what it points to.
    const int flags = AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(folder, name, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) afcRefuseErrno();
    std::vector<std::uint8_t> out;
    afcPutPair(out, "st_size", std::to_string(st.stx_size));
    afcPutPair(out, "st_blocks", std::to_string(st.stx_blocks));
    afcPutPair(out, "st_nlink", std::to_string(st.stx_nlink));
    afcPutPair(out, "st_ifmt", afcKindOf(st.stx_mode));
    afcPutPair(out, "st_mtime", std::to_string(afcNanoseconds(st.stx_mtime)));
    // A file system that keeps no birth time gives the change time.
    afcPutPair(out, "st_birthtime",
               std::to_string(afcNanoseconds((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime)));
    if (S_ISLNK(st.stx_mode)) {
        std::vector<char> target(4096);
        const auto length = ::readlinkat(folder, name, target.data(), target.size());
        if (length < 0) afcRefuseErrno();
        // readlinkat writes no closing NUL, so the text is cut at the length it returned.
        afcPutPair(out, "st_link_target", std::string(target.data(), static_cast<std::size_t>(length)));
    }
    return out;
}

// How deep a tree removal goes; each level holds its folder open.
constexpr int afcRemovalDepth = 256;

// Everything under the folder, then the folder, never following a link.
void afcRemoveTree(int parent, const std::string& name, int depth = 0) {
    // The first call has depth 0, so depth 256 is still worked on and 257 is refused. The limit
    // bounds both the recursion and the folders held open at once.
    if (depth > afcRemovalDepth) throw AfcRefusal{AfcError::NoResources};
    // Tried as a file first, which also removes a link without touching its target. EISDIR or
    // EPERM means that it may be a folder, and only then is it opened.
    if (::unlinkat(parent, name.c_str(), 0) == 0) return;
    if (errno != EISDIR && errno != EPERM) afcRefuseErrno();
    // O_NOFOLLOW covers a folder that was swapped for a link after the unlink above: the open
    // fails instead of leading elsewhere.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) afcRefuseErrno();
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        afcRefuseErrno();
    }
    // The names are collected before anything is removed, because what readdir returns for a
    // folder that changes during the listing is not specified.
    std::vector<std::string> names;
    while (const auto* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    try {
        // Children are removed relative to the open folder, not by a path from the root. A failure
        // stops the whole removal, and what is already gone stays gone.
        for (const auto& child : names) afcRemoveTree(::dirfd(listing), child, depth + 1);
    } catch (...) {
        ::closedir(listing);
        throw;
    }
    ::closedir(listing);
    // Works only on an empty folder; an item added since the listing makes it fail with ENOTEMPTY,
    // answered as DirNotEmpty.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) afcRefuseErrno();
}

// The open flags of an AFC open mode.
int afcOpenFlags(std::uint64_t mode) {
    // Mode 1 is the only one that needs the file to exist. Mode 2 keeps the contents, 3 and 4
    // empty the file, and with 5 and 6 a write goes to the end wherever the position stands.
    switch (mode) {
        case 1: return O_RDONLY;
        case 2: return O_RDWR | O_CREAT;
        case 3: return O_WRONLY | O_CREAT | O_TRUNC;
        case 4: return O_RDWR | O_CREAT | O_TRUNC;
        case 5: return O_WRONLY | O_CREAT | O_APPEND;
        case 6: return O_RDWR | O_CREAT | O_APPEND;
        default: throw AfcRefusal{AfcError::InvalidArg};
    }
}

// The request's first path ("" when it has none).
std::string afcPath(const AfcServer::Packet& request) {
    // A request without a path reads like one for the root: fileInfo and readFolder accept that,
    // while AfcEntry and makeFolder refuse it.
    const auto texts = afcTexts(request, 0);
    return texts.empty() ? std::string() : texts.front();
}

// An answer of `operation` to the request, with nothing in it yet.
AfcServer::Packet afcReply(const AfcServer::Packet& request, AfcOpcode operation) {
    AfcServer::Packet reply;
    reply.operation = opcode(operation);
    // Repeating the request's packet number lets the host match the reply to what it asked.
    reply.packetNum = request.packetNum;
    return reply;
}

// An answer whose header data is one number: a Status answer's code (0
// when the request was done), FileOpen's handle, FileTell's position.
AfcServer::Packet afcNumberReply(const AfcServer::Packet& request, AfcOpcode operation, std::uint64_t value) {
    auto reply = afcReply(request, operation);
    afcAppendLe64(reply.headerData, value);
    return reply;
}

AfcServer::Packet afcStatus(const AfcServer::Packet& request, AfcError code) {
    return afcNumberReply(request, AfcOpcode::Status, static_cast<std::uint64_t>(code));
}

}  // namespace

AfcServer::AfcServer(std::filesystem::path root, std::string model) : root_(std::move(root)), model_(std::move(model)) {
    // O_PATH gives a descriptor that serves only as a starting point for lookups and can't be
    // listed or read, so readFolder opens the root anew. A root that can't be opened throws here,
    // before any request is read.
    rootFd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ < 0) throw std::system_error(errno, std::generic_category(), "can't serve " + root_.string());
}

AfcServer::~AfcServer() {
    // Files the host left open are closed with the server.
    for (const auto& [handle, fd] : files_) ::close(fd);
    ::close(rootFd_);
}

std::vector<std::uint8_t> AfcServer::serialize(const Packet& packet) {
    // Both lengths in the header come from the packet itself, so a handler only has to fill
    // headerData and payload.
    const auto head =
        AfcPacketHeader::forPacket(packet.operation, packet.packetNum, packet.headerData.size(), packet.payload.size())
            .serialize();
    std::vector<std::uint8_t> out(head.begin(), head.end());
    out.reserve(head.size() + packet.headerData.size() + packet.payload.size());
    out.insert(out.end(), packet.headerData.begin(), packet.headerData.end());
    out.insert(out.end(), packet.payload.begin(), packet.payload.end());
    return out;
}

void AfcServer::serve(DeviceStream& stream) {
    serve(
        [&](std::span<std::uint8_t> buffer) {
            // A stream that closes while a request is being read becomes false, which ends the
            // loop quietly. One that closes during a write isn't caught here and reaches the
            // caller.
            try {
                stream.readExact(buffer);
                return true;
            } catch (const StreamClosed&) {
                return false;
            }
        },
        [&](std::span<const std::uint8_t> bytes) { stream.writeAll(bytes); });
}

void AfcServer::serve(const std::function<bool(std::span<std::uint8_t>)>& readExact,
                      const std::function<void(std::span<const std::uint8_t>)>& write) {
    for (;;) {
        std::uint8_t head[afcHeaderSize];
        if (!readExact(head)) return;
        const std::span<const std::uint8_t> header(head);
        const auto magic = afcLe64(header, 0);
        const auto entireLen = afcLe64(header, 8);
        const auto headerPayloadLen = afcLe64(header, 16);
        // A host that breaks the framing is dropped, before anything is
        // reserved for the lengths it claims.
        if (magic != AfcPacketHeader::magicValue || headerPayloadLen < afcHeaderSize || entireLen < headerPayloadLen) return;
        // Neither subtraction can wrap, thanks to the check above. With a 40-byte header, an
        // entire length of 60 and a header length of 48 leave 8 bytes of header data and 12 of
        // payload.
        const auto headerData = headerPayloadLen - afcHeaderSize;
        const auto payload = entireLen - headerPayloadLen;
        // Has to stay ahead of the two resizes, which allocate as much as the host claims.
        if (headerData > maxHeaderData || payload > maxPayload) return;
        Packet request;
        request.packetNum = afcLe64(header, 24);
        request.operation = afcLe64(header, 32);
        request.headerData.resize(static_cast<std::size_t>(headerData));
        request.payload.resize(static_cast<std::size_t>(payload));
        if (!readExact(request.headerData) || !readExact(request.payload)) return;
        write(serialize(answer(request)));
    }
}

AfcServer::Packet AfcServer::answer(const Packet& request) {
    // Only a refusal becomes a reply; other exceptions, such as a failed allocation, pass through
    // and end the connection. A reply the handler had begun is lost with the throw.
    try {
        return served(request);
    } catch (const AfcRefusal& refusal) {
        return afcStatus(request, refusal.code);
    }
}

AfcServer::Packet AfcServer::served(const Packet& request) {
    using Handler = Packet (AfcServer::*)(const Packet&);
    // Shared by the servers and built on first use. An operation needs an entry here to be served.
    static const std::map<std::uint64_t, Handler> handlers{
        {opcode(AfcOpcode::GetFileInfo), &AfcServer::fileInfo},
        {opcode(AfcOpcode::ReadDir), &AfcServer::readFolder},
        {opcode(AfcOpcode::MakeDir), &AfcServer::makeFolder},
        {opcode(AfcOpcode::RemovePath), &AfcServer::removePath},
        {opcode(AfcOpcode::RemovePathAndContents), &AfcServer::removeTree},
        {opcode(AfcOpcode::RenamePath), &AfcServer::renamePath},
        {opcode(AfcOpcode::MakeLink), &AfcServer::makeLink},
        {opcode(AfcOpcode::GetDevInfo), &AfcServer::deviceInfo},
        {opcode(AfcOpcode::FileOpen), &AfcServer::openFile},
        {opcode(AfcOpcode::Read), &AfcServer::readFile},
        {opcode(AfcOpcode::Write), &AfcServer::writeFile},
        {opcode(AfcOpcode::FileSeek), &AfcServer::seekFile},
        {opcode(AfcOpcode::FileTell), &AfcServer::tellFile},
        {opcode(AfcOpcode::FileClose), &AfcServer::closeFile},
    };
    // Numbers from 1 to 30 without an entry are answered as not supported; 0 or 31 counts as no
    // packet type at all.
    const auto handler = handlers.find(request.operation);
    if (handler == handlers.end())
        // A known operation this device doesn't serve, or none at all.
        throw AfcRefusal{request.operation >= 1 && request.operation <= 30 ? AfcError::OpNotSupported
                                                                            : AfcError::UnknownPacketType};
    return (this->*handler->second)(request);
}

int AfcServer::openFileOf(std::uint64_t handle) const {
    // Handles are the server's own numbers, not descriptors, so one that was closed or never given
    // out is refused without touching any file.
    const auto found = files_.find(handle);
    if (found == files_.end()) throw AfcRefusal{AfcError::InvalidArg};
    return found->second;
}

AfcServer::Packet AfcServer::fileInfo(const Packet& request) {
    auto reply = afcReply(request, AfcOpcode::Data);
    const auto inside = afcInsideRoot(afcPath(request));
    // The root takes a way of its own because AfcEntry refuses it. `inside` is already reduced, so
    // AfcEntry's second pass over it changes nothing.
    if (inside.empty()) {
        reply.payload = afcFileInfo(rootFd_, "");
    } else {
        AfcEntry entry(rootFd_, inside);
        reply.payload = afcFileInfo(entry.folder, entry.name.c_str());
    }
    return reply;
}

AfcServer::Packet AfcServer::readFolder(const Packet& request) {
    AfcFd folder(afcOpenInRoot(rootFd_, afcInsideRoot(afcPath(request)), O_RDONLY | O_DIRECTORY));
    // A successful fdopendir takes the descriptor over and closedir closes it. Until then `folder`
    // still does, also when this call fails.
    DIR* listing = ::fdopendir(folder.fd);
    if (!listing) afcRefuseErrno();
    folder.fd = -1;  // the listing owns it now
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and errno alone tells them apart, so
    // it is cleared before the loop.
    errno = 0;
    while (const auto* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
    // Kept before closedir, which may set errno itself.
    const int failure = errno;
    ::closedir(listing);
    if (failure != 0) throw AfcRefusal{afcCodeOfErrno(failure)};
    // "." and ".." first, as the device lists them; the rest by name.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // "b", "..", "A", "." comes out as ".", "..", "A", "b": the rank decides first, then plain
        // byte order, with capitals ahead of small letters.
        const auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
        return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
    });
    auto reply = afcReply(request, AfcOpcode::Data);
    for (const auto& name : names) {
        reply.payload.insert(reply.payload.end(), name.begin(), name.end());
        reply.payload.push_back(0);
    }
    return reply;
}

AfcServer::Packet AfcServer::makeFolder(const Packet& request) {
    // The missing folders on the way are made too, and a folder that
    // is already there is no failure, as on the device: a fresh
    // device's media folder has none of the ones hosts stage in.
    const auto inside = afcInsideRoot(afcPath(request));
    if (inside.empty()) throw AfcRefusal{AfcError::PermDenied};
    // For "a/b/c" the loop makes "a", then "a/b", then, with `end` at npos, the whole path. Each
    // step needs the one before it, since AfcEntry opens the parent folder.
    for (auto end = inside.find('/');; end = inside.find('/', end + 1)) {
        const auto folder = inside.substr(0, end);
        AfcEntry entry(rootFd_, folder);
        if (::mkdirat(entry.folder, entry.name.c_str(), 0755) != 0) {
            if (errno != EEXIST) afcRefuseErrno();
            // Something of that name that is no folder is in the way.
            try {
                // O_DIRECTORY makes this fail on a plain file, while a link to a folder inside the
                // root passes. Whatever the reason for a refusal, the host is told that the name
                // is taken.
                const AfcFd there(afcOpenInRoot(rootFd_, folder, O_PATH | O_DIRECTORY));
            } catch (const AfcRefusal&) {
                throw AfcRefusal{AfcError::ObjectExists};
            }
        }
        // The loop must end here: `end + 1` on npos wraps to 0 and would start the search from the
        // front again.
        if (end == std::string::npos) break;
    }
    return afcStatus(request, AfcError::Success);
}

AfcServer::Packet AfcServer::removePath(const Packet& request) {
    AfcEntry entry(rootFd_, afcPath(request));
    // Tries a file or link first and an empty folder second. A folder with something in it fails
    // the second call and is answered with DirNotEmpty.
    if (::unlinkat(entry.folder, entry.name.c_str(), 0) != 0) {
        if (errno != EISDIR && errno != EPERM) afcRefuseErrno();
        if (::unlinkat(entry.folder, entry.name.c_str(), AT_REMOVEDIR) != 0) afcRefuseErrno();
    }
    return afcStatus(request, AfcError::Success);
}

AfcServer::Packet AfcServer::removeTree(const Packet& request) {
    AfcEntry entry(rootFd_, afcPath(request));
    afcRemoveTree(entry.folder, entry.name);
    return afcStatus(request, AfcError::Success);
}

AfcServer::Packet AfcServer::renamePath(const Packet& request) {
    const auto texts = afcTexts(request, 0);
    if (texts.size() < 2) throw AfcRefusal{AfcError::InvalidArg};
    // Both parents must exist already, as AfcEntry makes no folders. Neither name is followed if
    // it is a link, and renameat replaces a file that already has the new name.
    AfcEntry from(rootFd_, texts[0]);
    AfcEntry to(rootFd_, texts[1]);
    if (::renameat(from.folder, from.name.c_str(), to.folder, to.name.c_str()) != 0) afcRefuseErrno();
    return afcStatus(request, AfcError::Success);
}

AfcServer::Packet AfcServer::makeLink(const Packet& request) {
    const auto type = afcArgument(request, 0);
    // The texts begin after the 8-byte type: first what the link points to, then the link's own
    // path.
    const auto texts = afcTexts(request, 8);
    if (texts.size() < 2 || texts[0].empty()) throw AfcRefusal{AfcError::InvalidArg};
    AfcEntry link(rootFd_, texts[1]);
    if (type == 2) {
        // Kept as given: it is resolved inside the root when followed.
        if (::symlinkat(texts[0].c_str(), link.folder, link.name.c_str()) != 0) afcRefuseErrno();
    } else if (type == 1) {
        // A hard link needs an existing item inside the root, so here the target is resolved like
        // any other path. With flags 0, a target that is a link is linked itself and not followed.
        AfcEntry target(rootFd_, texts[0]);
        if (::linkat(target.folder, target.name.c_str(), link.folder, link.name.c_str(), 0) != 0)
            afcRefuseErrno();
    } else {
        throw AfcRefusal{AfcError::InvalidArg};
    }
    return afcStatus(request, AfcError::Success);
}

AfcServer::Packet AfcServer::deviceInfo(const Packet& request) {
    struct statvfs fs {};
    if (::fstatvfs(rootFd_, &fs) != 0) afcRefuseErrno();
    auto reply = afcReply(request, AfcOpcode::Data);
    afcPutPair(reply.payload, "Model", model_);
    // Block counts are in units of f_frsize, not f_bsize, and are widened to 64 bits before the
    // product: 1000 blocks of 4096 bytes are 4096000. Free space uses f_bavail, which leaves out
    // blocks reserved for privileged users.
    afcPutPair(reply.payload, "FSTotalBytes", std::to_string(std::uint64_t{fs.f_blocks} * fs.f_frsize));
    afcPutPair(reply.payload, "FSFreeBytes", std::to_string(std::uint64_t{fs.f_bavail} * fs.f_frsize));
    afcPutPair(reply.payload, "FSBlockSize", std::to_string(fs.f_bsize));
    return reply;
}

AfcServer::Packet AfcServer::openFile(const Packet& request) {
    const auto flags = afcOpenFlags(afcArgument(request, 0));
    const auto texts = afcTexts(request, 8);
    // Checked before the open, so a refused request neither creates nor empties a file.
    if (files_.size() >= maxOpenFiles) throw AfcRefusal{AfcError::NoResources};
    // Not blocking on a pipe someone left in the folder; only
    // regular files are served.
    AfcFd file(afcOpenInRoot(rootFd_, afcInsideRoot(texts.empty() ? std::string() : texts.front()),
                             static_cast<std::uint64_t>(flags | O_NONBLOCK), 0644));
    // Asked of the open descriptor and not of the path, so the check is about the very file that
    // will be read or written.
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) afcRefuseErrno();
    if (S_ISDIR(st.st_mode)) throw AfcRefusal{AfcError::ObjectIsDir};
    if (!S_ISREG(st.st_mode)) throw AfcRefusal{AfcError::InvalidArg};
    ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
    // The handle counts up and isn't taken back on close, so an old handle doesn't come to mean a
    // newer file.
    const auto handle = nextFd_++;
    files_.emplace(handle, file.fd);
    // Given up only after the table holds the descriptor; if emplace throws, `file` still closes
    // it.
    file.fd = -1;
    return afcNumberReply(request, AfcOpcode::FileOpenRes, handle);
}

AfcServer::Packet AfcServer::readFile(const Packet& request) {
    const int fd = openFileOf(afcArgument(request, 0));
    // The host's length is capped before the buffer is allocated, so a larger request gets a
    // shorter answer and the host reads on from there.
    const auto wanted = std::min<std::uint64_t>(afcArgument(request, 1), maxReadLength);
    auto reply = afcReply(request, AfcOpcode::Data);
    reply.payload.resize(static_cast<std::size_t>(wanted));
    std::size_t got = 0;
    // One read may return less than asked for, so the loop goes on until the buffer is full or the
    // file ends. With 100 bytes wanted and 30 left it gets 30, then 0, and answers 30; at the end
    // of the file the answer is an empty Data packet.
    while (got < reply.payload.size()) {
        const auto n = ::read(fd, reply.payload.data() + got, reply.payload.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) afcRefuseErrno();
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    reply.payload.resize(got);
    return reply;
}

AfcServer::Packet AfcServer::writeFile(const Packet& request) {
    const int fd = openFileOf(afcArgument(request, 0));
    std::size_t put = 0;
    // A short write is continued from where it stopped. On an error the host gets only the code,
    // though earlier parts of the payload may already be in the file. An empty payload succeeds
    // without writing.
    while (put < request.payload.size()) {
        const auto n = ::write(fd, request.payload.data() + put, request.payload.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) afcRefuseErrno();
        put += static_cast<std::size_t>(n);
    }
    return afcStatus(request, AfcError::Success);
}

AfcServer::Packet AfcServer::seekFile(const Packet& request) {
    const int fd = openFileOf(afcArgument(request, 0));
    const auto whence = afcArgument(request, 1);
    // The offset travels unsigned and is read back as signed: FFFFFFFFFFFFFFF6 is -10, which with
    // whence 2 means ten bytes before the end. A position before the start fails in lseek and is
    // answered with InvalidArg.
    const auto offset = static_cast<std::int64_t>(afcArgument(request, 2));
    if (whence > 2) throw AfcRefusal{AfcError::InvalidArg};
    const int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    if (::lseek(fd, static_cast<off_t>(offset), how) < 0) afcRefuseErrno();
    return afcStatus(request, AfcError::Success);
}

AfcServer::Packet AfcServer::tellFile(const Packet& request) {
    // Moving by 0 from the current position changes nothing and returns where the file stands.
    const auto position = ::lseek(openFileOf(afcArgument(request, 0)), 0, SEEK_CUR);
    if (position < 0) afcRefuseErrno();
    return afcNumberReply(request, AfcOpcode::FileTellRes, static_cast<std::uint64_t>(position));
}

AfcServer::Packet AfcServer::closeFile(const Packet& request) {
    const auto handle = afcArgument(request, 0);
    const int fd = openFileOf(handle);
    // The handle goes before the close: Linux frees the descriptor even when close reports an
    // error, and closing that number again could hit a file opened since. EINTR therefore counts
    // as closed.
    files_.erase(handle);
    if (::close(fd) != 0 && errno != EINTR) afcRefuseErrno();
    return afcStatus(request, AfcError::Success);
}

std::filesystem::path mediaFolder(const DeviceHome& home) { return home.root() / "media"; }

std::optional<std::filesystem::path> containerFolder(const DeviceHome& home, const std::string& bundleID) {
    // One folder name: letters, digits, '.', '-' and '_', not beginning with a dot.
    if (bundleID.empty() || bundleID.size() > 255 || bundleID.front() == '.') return std::nullopt;
    // With slashes ruled out here and a leading dot above, the ID can only name a folder directly
    // under "containers": "com.example.app" passes, "../media" doesn't.
    for (const char c : bundleID)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return std::nullopt;
    return home.root() / "containers" / bundleID;
}

std::filesystem::path makeMediaFolder(const DeviceHome& home) {
    auto folder = mediaFolder(home);
    // The folders a phone's media partition has from its first start, empty
    // until something is put in them; one a host took away comes back.
    for (const char* inside : {"Books", "DCIM/100APPLE", "Downloads", "iTunes_Control/iTunes", "iTunes_Control/Music",
                               "MediaAnalysis", "PhotoData", "Photos", "Purchases", "Recordings"})
        std::filesystem::create_directories(folder / inside);
    return folder;
}

std::optional<std::filesystem::path> makeContainer(const DeviceHome& home, const std::string& bundleID) {
    // An unusable ID creates nothing. For a good one the folders are made on the way, and those
    // already there are left as they are.
    auto folder = containerFolder(home, bundleID);
    if (!folder) return std::nullopt;
    for (const char* inside : {"Documents", "Library", "tmp"}) std::filesystem::create_directories(*folder / inside);
    return folder;
}

namespace {

void serveMediaFiles(DeviceStream& stream, ServiceContext& context) {
    // The server is a temporary that lasts as long as the connection, so files the host leaves
    // open are closed when it ends.
    AfcServer(makeMediaFolder(context.device.home()), context.device.identity().productType).serve(stream);
}

// One vend request, then AFC over the folder it names. An app neither the
// screens have nor the developer installed (as the installation proxy
// lists them), or a request that isn't one, is answered with an "Error".
void serveHouseArrest(DeviceStream& stream, ServiceContext& context) {
    const auto message = stream.readPlist();
    const auto* request = message ? message->dictionary() : nullptr;
    // Without a message, or with one that is no dictionary, the service ends and sends nothing;
    // the errors below are for requests it could read.
    if (!request) return;
    const auto* command = request->find("Command");
    const auto* identifier = request->find("Identifier");
    const auto refuse = [&](const char* error) { stream.sendPlist(PlistDictionary{{"Error", error}}); };
    if (!command || !command->string() || (*command->string() != "VendContainer" && *command->string() != "VendDocuments"))
        return refuse("UnknownCommand");
    if (!identifier || !identifier->string()) return refuse("MissingIdentifier");
    const auto& bundleID = *identifier->string();
    const auto* screen = context.device.screen();
    const auto installed = context.device.coreDeviceSettings().app(bundleID);
    const auto* firstParty = installed ? installed->find("isFirstParty") : nullptr;
    // An installed app without the isFirstParty flag counts as the developer's. One marked
    // first-party can still be vended, but only if the screen has it.
    const bool developers = installed && !(firstParty && firstParty->boolean() && *firstParty->boolean());
    if (!developers && !(screen && screen->hasApp(bundleID))) return refuse("ApplicationLookupFailed");
    const auto container = makeContainer(context.device.home(), bundleID);
    if (!container) return refuse("ApplicationLookupFailed");
    // The host must see this property list before the first AFC reply, because both travel on the
    // same stream.
    stream.sendPlist(PlistDictionary{{"Status", "Complete"}});
    // For VendDocuments the Documents folder becomes the server's root, so the container's Library
    // and tmp lie outside what the host can reach.
    const auto root = *command->string() == "VendDocuments" ? *container / "Documents" : *container;
    AfcServer(root, context.device.identity().productType).serve(stream);
}

const LockdownShimRegistration afcRegistration{{"com.apple.afc", false, serveMediaFiles}};
const LockdownShimRegistration houseArrestRegistration{{"com.apple.mobile.house_arrest", false, serveHouseArrest}};

// Makes the folders before answering, so the path it returns can be used at once, even if no host
// has connected yet.
const ControlCommand afcMediaCommand{"afc-media", [](DeviceState& state, DeviceScreen&, std::istream&) {
                                         return "ok " + makeMediaFolder(state.home()).string();
                                     }};
const ControlCommand afcContainerCommand{
    "afc-container", [](DeviceState& state, DeviceScreen&, std::istream& arguments) -> std::string {
        std::string bundleID;
        // Reads a single word. With no argument the ID stays empty, which containerFolder refuses,
        // and the command answers with the error.
        arguments >> bundleID;
        const auto folder = makeContainer(state.home(), bundleID);
        if (!folder) return "error afc-container takes a bundle identifier";
        return "ok " + folder->string();
    }};

}  // namespace

}  // namespace tolvane::appledevice
