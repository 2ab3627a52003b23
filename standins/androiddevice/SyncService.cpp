#include "SyncService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "AdbStream.h"
#include "PhoneState.h"
#include "foundation/LittleEndian.h"

namespace tolvane::androiddevice {

namespace fs = std::filesystem;

namespace {

// The most a DATA chunk carries, and the longest path a request may name.
constexpr std::uint32_t syncDataMax = 64 * 1024;
constexpr std::uint32_t syncPathMax = 1024;
// SND2's flag for a push that is checked and not kept.
constexpr std::uint32_t dryRunFlag = 0x80000000U;

std::string word(const std::vector<std::uint8_t>& header) { return {header.begin(), header.begin() + 4}; }

void appendWord(std::vector<std::uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

bool fail(AdbStream& stream, const std::string& reason) {
    std::vector<std::uint8_t> out;
    appendWord(out, "FAIL");
    appendLittleEndian(out, std::uint32_t(reason.size()));
    out.insert(out.end(), reason.begin(), reason.end());
    stream.write(out);
    return false;
}

void statReply(std::vector<std::uint8_t>& out, const char* id, const std::optional<fs::path>& path) {
    struct stat st{};
    appendWord(out, id);
    if (!path || ::lstat(path->c_str(), &st) != 0) st = {};
    appendLittleEndian(out, std::uint32_t(st.st_mode));
    appendLittleEndian(out, std::uint32_t(st.st_size));
    appendLittleEndian(out, std::uint32_t(st.st_mtime));
}

// The second version's answer: the whole stat, or the errno of its failure
// with every other field zero. `follow` is stat rather than lstat.
void statReplyV2(std::vector<std::uint8_t>& out, const char* id, const std::optional<fs::path>& path, bool follow) {
    struct stat st{};
    int error = ENOENT;
    if (path) error = (follow ? ::stat(path->c_str(), &st) : ::lstat(path->c_str(), &st)) == 0 ? 0 : errno;
    if (error) st = {};
    appendWord(out, id);
    appendLittleEndian(out, std::uint32_t(error));
    appendLittleEndian(out, std::uint64_t(st.st_dev));
    appendLittleEndian(out, std::uint64_t(st.st_ino));
    appendLittleEndian(out, std::uint32_t(st.st_mode));
    appendLittleEndian(out, std::uint32_t(st.st_nlink));
    appendLittleEndian(out, std::uint32_t(st.st_uid));
    appendLittleEndian(out, std::uint32_t(st.st_gid));
    appendLittleEndian(out, std::uint64_t(st.st_size));
    appendLittleEndian(out, std::uint64_t(st.st_atime));
    appendLittleEndian(out, std::uint64_t(st.st_mtime));
    appendLittleEndian(out, std::uint64_t(st.st_ctime));
}

// LIST answers DENT entries of the first version's stat, LIS2 DNT2 entries
// of the second's; either ends with a DONE of its entry's size.
void list(AdbStream& stream, const std::optional<fs::path>& folder, bool v2) {
    std::vector<std::uint8_t> out;
    const char* id = v2 ? "DNT2" : "DENT";
    auto entry = [&](const fs::path& path, const std::string& name) {
        if (v2) statReplyV2(out, id, path, false);
        else statReply(out, id, path);
        appendLittleEndian(out, std::uint32_t(name.size()));
        out.insert(out.end(), name.begin(), name.end());
    };
    std::error_code ec;
    if (folder && fs::is_directory(*folder, ec)) {
        entry(*folder, ".");
        entry(*folder, "..");
        for (auto& item : fs::directory_iterator(*folder, ec)) {
            entry(item.path(), item.path().filename().string());
            if (out.size() > syncDataMax) {
                stream.write(out);
                out.clear();
            }
        }
    }
    const std::size_t start = out.size();
    entry(fs::path(), "");
    // The closing DONE carries no stat: its fields are all zero.
    std::fill(out.begin() + std::ptrdiff_t(start), out.end(), std::uint8_t(0));
    std::memcpy(out.data() + start, "DONE", 4);
    stream.write(out);
}

// The first version's SEND names "path,mode"; the second names the path and
// sends the mode and flags in a message of their own. DATA chunks follow, and
// a DONE with the file's time, which becomes its access and modification
// time. The file is written beside its place and renamed in once whole, so
// an interrupted push leaves no half file. A dry run reads it all and keeps
// nothing.
bool receiveFile(AdbStream& stream, PhoneState& state, const std::string& devicePath, unsigned mode, bool dryRun) {
    const auto path = state.hostPath(devicePath);
    std::string refusal;
    if (!path) refusal = "invalid path: " + devicePath;
    else if (!S_ISREG(mode) && (mode & S_IFMT) != 0) refusal = "only regular files can be pushed to this phone";
    std::error_code ec;
    fs::path temporary;
    int fd = -1;
    if (refusal.empty() && !dryRun) {
        fs::create_directories(path->parent_path(), ec);
        temporary = path->parent_path() / ("." + path->filename().string() + ".pushing");
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 0777);
        if (fd < 0) refusal = "couldn't create file: " + std::string(std::strerror(errno));
    }
    // Whatever the outcome, the data that follows is read to its DONE.
    for (;;) {
        auto header = stream.readExact(8);
        if (!header) break;
        const auto id = word(*header);
        const auto length = loadLittleEndian<std::uint32_t>(header->data() + 4);
        if (id == "DONE") {
            if (fd >= 0) {
                const bool written = ::close(fd) == 0;
                fd = -1;
                if (written && refusal.empty()) {
                    const timespec times[2] = {{time_t(length), 0}, {time_t(length), 0}};
                    ::utimensat(AT_FDCWD, temporary.c_str(), times, 0);
                    fs::rename(temporary, *path, ec);
                    if (ec) refusal = "couldn't write file: " + ec.message();
                }
            }
            if (!refusal.empty()) {
                fs::remove(temporary, ec);
                return fail(stream, refusal);
            }
            std::vector<std::uint8_t> out;
            appendWord(out, "OKAY");
            appendLittleEndian(out, std::uint32_t(0));
            stream.write(out);
            return true;
        }
        if (id != "DATA" || length > syncDataMax) {
            refusal = "bad data message";
            break;
        }
        auto data = stream.readExact(length);
        if (!data) break;
        if (fd >= 0 && refusal.empty()) {
            std::size_t done = 0;
            while (done < data->size()) {
                const ssize_t n = ::write(fd, data->data() + done, data->size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    refusal = "write failed: " + std::string(std::strerror(errno));
                    break;
                }
                done += std::size_t(n);
            }
        }
    }
    if (fd >= 0) ::close(fd);
    if (!temporary.empty()) fs::remove(temporary, ec);
    if (!refusal.empty()) fail(stream, refusal);
    return false;
}

bool sendFile(AdbStream& stream, const std::optional<fs::path>& path, const std::string& devicePath) {
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) return fail(stream, "remote object '" + devicePath + "' does not exist");
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(stream, std::string(std::strerror(errno)));
    std::vector<std::uint8_t> out(8 + syncDataMax);
    for (;;) {
        const ssize_t n = ::read(fd, out.data() + 8, syncDataMax);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return fail(stream, std::string(std::strerror(errno)));
        }
        if (n == 0) break;
        std::memcpy(out.data(), "DATA", 4);
        storeLittleEndian(out.data() + 4, std::uint32_t(n));
        if (!stream.write(std::span(out.data(), 8 + std::size_t(n)))) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    std::vector<std::uint8_t> done;
    appendWord(done, "DONE");
    appendLittleEndian(done, std::uint32_t(0));
    return stream.write(done);
}

}  // namespace

void serveSync(AdbStream& stream, PhoneState& state) {
    for (;;) {
        auto header = stream.readExact(8);
        if (!header) return;
        const auto id = word(*header);
        const auto length = loadLittleEndian<std::uint32_t>(header->data() + 4);
        if (id == "QUIT") return;
        if (length > syncPathMax) {
            fail(stream, "path too long");
            return;
        }
        auto body = stream.readExact(length);
        if (!body) return;
        const std::string argument(body->begin(), body->end());
        if (id == "STAT") {
            std::vector<std::uint8_t> out;
            statReply(out, "STAT", state.hostPath(argument));
            stream.write(out);
        } else if (id == "STA2" || id == "LST2") {
            std::vector<std::uint8_t> out;
            statReplyV2(out, id == "STA2" ? "STA2" : "LST2", state.hostPath(argument), id == "STA2");
            stream.write(out);
        } else if (id == "LIST" || id == "LIS2") {
            list(stream, state.hostPath(argument), id == "LIS2");
        } else if (id == "SEND") {
            const auto comma = argument.rfind(',');
            unsigned mode = 0644;
            if (comma != std::string::npos) {
                try {
                    mode = unsigned(std::stoul(argument.substr(comma + 1)));
                } catch (...) {
                }
            }
            if (!receiveFile(stream, state, argument.substr(0, comma), mode, false)) return;
        } else if (id == "SND2") {
            auto setup = stream.readExact(12);
            if (!setup) return;
            const auto mode = loadLittleEndian<std::uint32_t>(setup->data() + 4);
            const auto flags = loadLittleEndian<std::uint32_t>(setup->data() + 8);
            // Compressed data is not taken: the phone does not offer it.
            if ((flags & ~dryRunFlag) != 0) {
                fail(stream, fmt::format("unknown flags: {}", flags & ~dryRunFlag));
                return;
            }
            if (!receiveFile(stream, state, argument, mode, (flags & dryRunFlag) != 0)) return;
        } else if (id == "RCV2") {
            auto setup = stream.readExact(8);
            if (!setup) return;
            if (const auto flags = loadLittleEndian<std::uint32_t>(setup->data() + 4); flags != 0) {
                fail(stream, fmt::format("unknown flags: {}", flags));
                return;
            }
            if (!sendFile(stream, state.hostPath(argument), argument)) return;
        } else if (id == "RECV") {
            if (!sendFile(stream, state.hostPath(argument), argument)) return;
        } else {
            fail(stream, "unknown sync request");
            return;
        }
    }
}

}  // namespace tolvane::androiddevice
