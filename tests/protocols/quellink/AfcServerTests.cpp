// The AFC client against the virtual iPhone's AFC server over a socket
// pair: files written and read back across packet boundaries, folders,
// removal, renaming, links and device information, the device's refusals
// with their texts, and a server that never reaches outside its folder
// whatever paths and links the host uses.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "RunAwaitable.h"
#include "TestSupport.h"
#include "appledevice/AfcService.h"
#include "appledevice/DeviceStream.h"
#include "protocols/quellink/AfcClient.h"
#include "protocols/quellink/AfcFileDescriptor.h"
#include "protocols/quellink/ReadWrite.h"
#include "Deadlines.h"

namespace tolvane::quellink::afc {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// An AfcServer over `root` on one end of a socket pair, served on a thread
// of its own until the client's end closes.
class ServedFolder {
  public:
    // The thread gets its descriptor by value but reaches server_ through `this`, so the object
    // must stay where it is until the thread is joined. A failed socketpair throws before any
    // thread has started.
    explicit ServedFolder(fs::path root) : server_(std::move(root), "iPhone18,3") {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        hostEnd_ = ends[0];
        thread_ = tolvane::testing::EndingThread([this, fd = ends[1]] {
            appledevice::DeviceStream stream(fd);
            server_.serve(stream);
        });
    }
    // Closing comes before joining: if run was never called, the server still waits for a host and
    // the join would not return. After run, hostEnd_ is -1 and the close is skipped, so a
    // descriptor number the system has given out again isn't closed by mistake.
    ~ServedFolder() {
        if (hostEnd_ >= 0) ::close(hostEnd_);
        thread_.join();
    }

    // Runs `body` with a client over the host's end; the end closes after it.
    void run(std::function<Awaitable<void>(AfcClient&)> body) {
        // The lambda captures nothing and takes the descriptor and the body as parameters.
        // Parameters are kept in the coroutine's own frame and outlast its suspensions, while
        // captures would live in the lambda object.
        auto inner = [](int fd, std::function<Awaitable<void>(AfcClient&)> f) -> Awaitable<void> {
            AfcClient client(Quellink(co_await SocketStream::adopt(fd, "afc"), "afc"));
            co_await f(client);
        };
        // Leaves -1 behind, so the descriptor has one owner from here on and the destructor won't
        // close it again. It also makes run good for one call per ServedFolder.
        const int fd = std::exchange(hostEnd_, -1);
        testing::runAwaitable(inner(fd, std::move(body)));
    }

  private:
    appledevice::AfcServer server_;
    int hostEnd_ = -1;
    // Declared last, so it is destroyed first, while the server its function uses still exists.
    tolvane::testing::EndingThread thread_;
};

// i * 7 alone repeats every 256 bytes; the i / 251 term shifts each repeat, so a chunk that is
// lost, doubled or swapped shows up in a comparison. Byte 0 is 0, while byte 256 is (1792 + 1) &
// 0xff = 1.
Bytes patternBytes(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Reads the disk directly and not through the server, so a test sees what was really stored. A
// missing file gives an empty string, the same as an empty file.
std::string servedFileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement, before
// a server can look at it.
void writeServedFile(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

constexpr std::size_t mebibyte = 1024 * 1024;

// For requests built by hand, where a descriptor or a length travels as eight bytes, lowest first:
// 0x0102 becomes 2, 1 and six zeros.
Bytes le64Bytes(std::uint64_t value) {
    Bytes out(8);
    for (std::size_t b = 0; b < 8; ++b) out[b] = static_cast<std::uint8_t>(value >> (8 * b));
    return out;
}

Bytes joinedBytes(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(AfcServer, FilesAndFoldersRoundTripThroughTheClient) {
    testing::TempDir root;
    ServedFolder folder(root.path());
    // 2,621,443 bytes, two and a half MiB and three. The count is odd, so no power-of-two chunk
    // size divides it and the last chunk is a partial one.
    const auto written = patternBytes(5 * mebibyte / 2 + 3);
    // The coroutine only gathers results here, and they are checked after run has returned.
    // GoogleTest's ASSERT macros contain a plain return, which a coroutine can't have.
    struct Seen {
        FileInfo info;
        Bytes whole, middle, streamed;
        std::uint64_t endPosition = 0;
        std::vector<std::string> rootNames, documentNames;
        FileInfo folderInfo;
        DeviceInfo device;
    } seen;
    folder.run([&](AfcClient& client) -> Awaitable<void> {
        co_await client.mkDir("/Documents");
        co_await client.mkDir("/Documents/sub");
        auto out = co_await client.open("/Documents/sub/big.bin", openForWriting);
        co_await out.writeBytes(written);
        co_await std::move(out).close();
        seen.info = co_await client.getFileInfo("/Documents/sub/big.bin");
        seen.folderInfo = co_await client.getFileInfo("/Documents");

        auto in = co_await client.open("/Documents/sub/big.bin", openForReading);
        seen.whole = co_await in.read();
        // Across the first MiB's edge, then to the end through the stream face.
        const SeekFrom nearEdge{SeekFrom::Whence::start, static_cast<std::int64_t>(mebibyte - 5)};
        // Position 1,048,571: of the ten bytes read next, five lie before the edge and five after
        // it.
        co_await in.seek(nearEdge);
        seen.middle = co_await in.readN(10);
        const SeekFrom lastBytes{SeekFrom::Whence::end, -7};
        co_await in.seek(lastBytes);
        ReadWrite& stream = in;
        // Only seven bytes are left after the seek, so the read into sixteen has to report a short
        // count, to which the buffer is then cut. The position must end at the file's size and not
        // nine bytes beyond it.
        Bytes buffer(16);
        buffer.resize(co_await stream.read(buffer));
        seen.streamed = buffer;
        seen.endPosition = co_await in.seekTell();
        co_await std::move(in).close();

        seen.rootNames = co_await client.listDir("/");
        // The big file leaves the folder before removeAll takes that folder away; otherwise the
        // remove of moved.bin further down would find nothing.
        co_await client.rename("/Documents/sub/big.bin", "/Documents/moved.bin");
        seen.documentNames = co_await client.listDir("/Documents");
        // A folder goes with what it holds.
        auto note = co_await client.open("/Documents/sub/note.txt", openForWriting);
        co_await note.writeBytes(patternBytes(4));
        co_await std::move(note).close();
        co_await client.removeAll("/Documents/sub");
        co_await client.remove("/Documents/moved.bin");
        seen.device = co_await client.getDeviceInfo();
    });

    EXPECT_EQ(seen.info.stSize, written.size());
    EXPECT_EQ(seen.info.stIfmt, "S_IFREG");
    EXPECT_EQ(seen.info.stNlink, "1");
    EXPECT_FALSE(seen.info.stLinkTarget);
    EXPECT_EQ(seen.folderInfo.stIfmt, "S_IFDIR");
    EXPECT_EQ(seen.whole, written);
    EXPECT_EQ(seen.middle, Bytes(written.begin() + mebibyte - 5, written.begin() + mebibyte + 5));
    EXPECT_EQ(seen.streamed, Bytes(written.end() - 7, written.end()));
    EXPECT_EQ(seen.endPosition, written.size());
    EXPECT_EQ(seen.rootNames, (std::vector<std::string>{".", "..", "Documents"}));
    // Names are compared in order, so the server has to answer them sorted, with "." and ".."
    // included and passed on by the client.
    EXPECT_EQ(seen.documentNames, (std::vector<std::string>{".", "..", "moved.bin", "sub"}));
    EXPECT_TRUE(fs::is_directory(root / "Documents"));
    EXPECT_TRUE(fs::is_empty(root / "Documents"));
    // The model is the one ServedFolder hands to the server. The disk figures depend on the
    // machine running the test, so they are only checked to be above zero.
    EXPECT_EQ(seen.device.model, "iPhone18,3");
    EXPECT_GT(seen.device.totalBytes, 0u);
    EXPECT_GT(seen.device.blockSize, 0u);
}

TEST(AfcServer, TellsTimesSizesAndLinksAsTheFolderHasThem) {
    testing::TempDir root;
    writeServedFile(root / "a.txt", "twelve bytes");
    fs::create_symlink("a.txt", root / "link");
    const auto mtime = fs::last_write_time(root / "a.txt");
    ServedFolder folder(root.path());
    FileInfo file, link, hard;
    std::string throughLink;
    folder.run([&](AfcClient& client) -> Awaitable<void> {
        // Without a leading slash the path still starts at the folder's root, as the slashed paths
        // below do.
        file = co_await client.getFileInfo("a.txt");
        // Asks about the link itself and doesn't follow it: the answer is S_IFLNK with the target
        // text, not the size and kind of a.txt.
        link = co_await client.getFileInfo("/link");
        co_await client.makeLink(LinkType::symbolic, "/a.txt", "/absolute");
        // A second name for the same file, which raises the link count reported for it from 1 to
        // 2.
        co_await client.makeLink(LinkType::hard, "/a.txt", "/hard");
        hard = co_await client.getFileInfo("/hard");
        auto in = co_await client.open("/absolute", openForReading);
        // A read may ask for more than the device will hold at once: it
        // gets what the file has.
        Bytes huge(8, 0);
        // The last byte of a little-endian number is its highest, so the length asked for is 0x40
        // << 56, or 2^62 bytes. The server has to bound its buffer by what the file holds, not by
        // this number.
        huge[7] = 0x40;
        // A Read carries the descriptor and then the length as its fixed arguments. The descriptor
        // is the number the server gave out, so `in` has to stay open until the answer has come.
        auto request = joinedBytes({le64Bytes(in.inner().fd()), huge});
        const auto answer = co_await client.sendOp(AfcOpcode::Read, std::move(request), {});
        throughLink.assign(answer.payload.begin(), answer.payload.end());
        co_await std::move(in).close();
    });
    EXPECT_EQ(file.stSize, 12u);
    // file_clock may count from another epoch than the system clock, so the time is converted
    // before the two are compared to the nanosecond.
    const auto sinceEpoch = std::chrono::file_clock::to_sys(mtime).time_since_epoch();
    EXPECT_EQ(file.stMtime.time_since_epoch(), std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch));
    EXPECT_EQ(link.stIfmt, "S_IFLNK");
    EXPECT_EQ(link.stLinkTarget, "a.txt");
    // The target is stored just as the host sent it. The folder's root is put in front only when
    // the server follows the link; to the test machine itself "/a.txt" would be a file at the top
    // of its own file system.
    EXPECT_EQ(fs::read_symlink(root / "absolute"), "/a.txt");
    // An absolute target starts at the folder's root.
    EXPECT_EQ(throughLink, "twelve bytes");
    EXPECT_EQ(hard.stNlink, "2");
}

// All the operations go over one connection, one after the other. If a refusal left bytes unread
// or sent an answer too many, the next case would get the wrong reply and its text would not
// match.
TEST(AfcServer, RefusalsCarryTheDeviceStatusAndKeepTheConnectionInStep) {
    testing::TempDir root;
    fs::create_directories(root / "Documents");
    fs::create_directories(root / "full/inner");
    writeServedFile(root / "file.txt", "x");
    ServedFolder folder(root.path());
    using Operation = std::function<Awaitable<void>(AfcClient&)>;
    // `debug` joins both texts of the expected error: debugText, then " | ", then what.
    const struct {
        const char* what;
        Operation operation;
        const char* debug;
    } cases[] = {
        {"information of a missing file", [](AfcClient& c) -> Awaitable<void> { co_await c.getFileInfo("/missing"); },
         "Afc(ObjectNotFound) | afc error: Object not found"},
        {"removing a folder with contents", [](AfcClient& c) -> Awaitable<void> { co_await c.remove("/full"); },
         "Afc(DirNotEmpty) | afc error: Directory not empty"},
        {"removing the root", [](AfcClient& c) -> Awaitable<void> { co_await c.removeAll("/"); }, "Afc(PermDenied) | afc error: Permission denied"},
        {"opening a folder", [](AfcClient& c) -> Awaitable<void> {
             auto f = co_await c.open("/Documents", openForReading);
             // Reached only if the open is accepted after all; the case then leaves no file open
             // and is recorded as "accepted".
             co_await std::move(f).close();
         }, "Afc(ObjectIsDir) | afc error: Object is a directory"},
        {"opening a missing file", [](AfcClient& c) -> Awaitable<void> {
             auto f = co_await c.open("/missing", openForReading);
             co_await std::move(f).close();
         }, "Afc(ObjectNotFound) | afc error: Object not found"},
        {"an open mode there is none of", [](AfcClient& c) -> Awaitable<void> { co_await c.openDescriptor("/file.txt", 9); },
         "Afc(InvalidArg) | afc error: Invalid argument"},
        {"listing a file", [](AfcClient& c) -> Awaitable<void> { co_await c.listDir("/file.txt"); },
         "Afc(ObjectNotFound) | afc error: Object not found"},
        {"renaming a missing file", [](AfcClient& c) -> Awaitable<void> { co_await c.rename("/missing", "/x"); },
         "Afc(ObjectNotFound) | afc error: Object not found"},
        {"a descriptor never opened", [](AfcClient& c) -> Awaitable<void> {
             // Descriptor 42 as eight little-endian bytes. Each open before this case is refused,
             // so the server has given out no number that could match.
             const Bytes fd{42, 0, 0, 0, 0, 0, 0, 0}, none;
             co_await c.sendOp(AfcOpcode::FileClose, fd, none);
         }, "Afc(InvalidArg) | afc error: Invalid argument"},
        {"an operation this device doesn't serve", [](AfcClient& c) -> Awaitable<void> {
             // The status concerns the operation and not its arguments: a lone path brings
             // OpNotSupported, not InvalidArg.
             const Bytes path{'/'}, none;
             co_await c.sendOp(AfcOpcode::SetFileTime, path, none);
         }, "Afc(OpNotSupported) | afc error: Operation not supported"},
    };
    std::vector<std::string> failures;
    FileInfo rootInfo;
    folder.run([&](AfcClient& client) -> Awaitable<void> {
        for (const auto& c : cases) {
            // Stands unless the operation throws, and matches no expected text. One entry is
            // stored per case either way, so failures[i] belongs to cases[i].
            std::string failure = "accepted";
            try {
                co_await c.operation(client);
            } catch (const QuellinkError& e) {
                failure = e.debugText() + " | " + e.what();
            }
            failures.push_back(failure);
        }
        // A request that succeeds after the last refusal shows that this one, too, left the
        // connection in step.
        rootInfo = co_await client.getFileInfo("/");
    });
    ASSERT_EQ(failures.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(failures[i], cases[i].debug) << cases[i].what;
    EXPECT_EQ(rootInfo.stIfmt, "S_IFDIR");
    // Neither the refused remove of /full nor the refused removeAll of the root may have deleted
    // anything before the refusal.
    EXPECT_TRUE(fs::exists(root / "full/inner"));
}

TEST(AfcServer, MakesAFolderWithTheFoldersMissingOnItsWay) {
    testing::TempDir root;
    fs::create_directories(root / "Documents/kept");
    writeServedFile(root / "file.txt", "x");
    ServedFolder folder(root.path());
    // The cases run in order against one folder. In the last two a file stands in the way, once as
    // the final name and once midway; both give ObjectExists.
    const struct {
        const char* path;
        const char* outcome;
    } cases[] = {
        {"/a/b/c", "made"},
        {"/PublicStaging/client", "made"},
        {"/Documents", "made"},  // already there: kept as it is
        {"/Documents/kept/deeper", "made"},
        {"/file.txt", "Afc(ObjectExists)"},
        {"/file.txt/sub", "Afc(ObjectExists)"},
    };
    std::vector<std::string> outcomes;
    folder.run([&](AfcClient& client) -> Awaitable<void> {
        for (const auto& c : cases) {
            try {
                co_await client.mkDir(c.path);
                outcomes.push_back("made");
            } catch (const QuellinkError& e) {
                outcomes.push_back(e.debugText());
            }
        }
    });
    ASSERT_EQ(outcomes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(outcomes[i], cases[i].outcome) << cases[i].path;
        if (std::string(cases[i].outcome) == "made") {
            // The + 1 skips the leading slash: std::filesystem lets an absolute right-hand path
            // replace the left one, so the check would look for /a/b/c on the machine itself.
            EXPECT_TRUE(fs::is_directory(root / (cases[i].path + 1))) << cases[i].path;
        }
    }
    EXPECT_TRUE(fs::is_directory(root / "Documents/kept"));
    EXPECT_EQ(servedFileText(root / "file.txt"), "x");
}

TEST(AfcServer, NeverReachesOutsideItsFolder) {
    testing::TempDir place;
    // The served root is one level below the temporary folder, so there is an outside whose files
    // the test can set up and inspect afterwards.
    const auto root = place / "root";
    fs::create_directories(root / "inside");
    fs::create_directories(place / "outside");
    writeServedFile(place / "secret.txt", "secret");
    writeServedFile(place / "outside/kept.txt", "kept");
    // Links a host or an app left in the folder that point out of it.
    fs::create_symlink("../secret.txt", root / "up");
    fs::create_symlink(place / "secret.txt", root / "absolute");
    fs::create_symlink(place / "outside", root / "outsideFolder");
    // This link stays within bounds: seen from /inside, ".." is the root, so listing it has to
    // give the root's own names.
    fs::create_symlink("..", root / "inside/parent");
    ServedFolder folder(root);

    std::vector<std::string> climbs;
    std::vector<std::string> reads;
    std::vector<std::string> parentListing;
    folder.run([&](AfcClient& client) -> Awaitable<void> {
        using Operation = std::function<Awaitable<void>(AfcClient&)>;
        // A request path that climbs above the root is refused outright, even when it first goes
        // down: /inside/../../secret.txt enters one folder and leaves two. Link targets are
        // treated differently below, where climbing stops at the root.
        const Operation climbing[] = {
            [](AfcClient& c) -> Awaitable<void> { co_await c.getFileInfo("/../secret.txt"); },
            [](AfcClient& c) -> Awaitable<void> { co_await c.listDir("../.."); },
            [](AfcClient& c) -> Awaitable<void> { co_await c.openDescriptor("/inside/../../secret.txt", openForReading); },
            [](AfcClient& c) -> Awaitable<void> { co_await c.mkDir("/../made"); },
            [](AfcClient& c) -> Awaitable<void> { co_await c.rename("/inside", "/../stolen"); },
            [](AfcClient& c) -> Awaitable<void> { co_await c.removeAll("/../outside"); },
            [](AfcClient& c) -> Awaitable<void> { co_await c.makeLink(LinkType::hard, "/../secret.txt", "/hard"); },
        };
        for (const auto& operation : climbing) {
            try {
                co_await operation(client);
                climbs.push_back("accepted");
            } catch (const QuellinkError& e) {
                climbs.push_back(e.debugText());
            }
        }
        // Links are followed as if the folder were all there is.
        for (const char* path : {"/up", "/absolute"}) {
            try {
                // "/up" holds ../secret.txt, and ".." at the root stays there, so it names
                // root/secret.txt. "/absolute" names the whole path of the outer secret.txt, but
                // looked up below the root. Neither exists yet, so both opens give ObjectNotFound.
                auto in = co_await client.open(path, openForReading);
                const auto bytes = co_await in.read();
                co_await std::move(in).close();
                reads.emplace_back(bytes.begin(), bytes.end());
            } catch (const QuellinkError& e) {
                reads.push_back(e.debugText());
            }
        }
        // Listed before the steps below change the root's names: they add secret.txt and made, and
        // take outsideFolder away.
        parentListing = co_await client.listDir("/inside/parent");
        // Writing through a link that points out lands inside.
        auto out = co_await client.open("/up", openForWriting);
        // The write has to follow the reads above, since it creates root/secret.txt, which "/up"
        // would then find.
        const Bytes text{'n', 'e', 'w'};
        co_await out.writeBytes(text);
        co_await std::move(out).close();
        // Making a link that points out must succeed, as an error here isn't caught and would fail
        // the test. The bounds are kept when a link is followed, not when it is made.
        co_await client.makeLink(LinkType::symbolic, "../../../secret.txt", "/made");
        // Removing a link to a folder outside removes the link alone.
        co_await client.removeAll("/outsideFolder");
    });
    for (const auto& climb : climbs) EXPECT_EQ(climb, "Afc(PermDenied)");
    // Without this count the loop above would also pass on an empty list.
    EXPECT_EQ(climbs.size(), 7u);
    EXPECT_EQ(reads, (std::vector<std::string>{"Afc(ObjectNotFound)", "Afc(ObjectNotFound)"}));
    EXPECT_EQ(parentListing,
              (std::vector<std::string>{".", "..", "absolute", "inside", "outsideFolder", "up"}));
    EXPECT_EQ(servedFileText(place / "secret.txt"), "secret");
    EXPECT_EQ(servedFileText(root / "secret.txt"), "new");
    EXPECT_EQ(servedFileText(place / "outside/kept.txt"), "kept");
    // symlink_status looks at the link itself. A plain exists would follow it, and would report a
    // link left behind as gone if its target had been deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "outsideFolder")));
    EXPECT_FALSE(fs::exists(place / "made"));
    EXPECT_FALSE(fs::exists(place / "stolen"));
}

TEST(AfcServer, HoldsOnlySoManyFilesOpenForOneHost) {
    testing::TempDir root;
    writeServedFile(root / "f", "x");
    ServedFolder folder(root.path());
    std::string refused;
    std::size_t opened = 0;
    folder.run([&](AfcClient& client) -> Awaitable<void> {
        std::vector<std::uint64_t> descriptors;
        // The same file is opened again and again, so the limit counts open descriptors and not
        // distinct files.
        for (std::size_t i = 0; i < appledevice::AfcServer::maxOpenFiles; ++i)
            descriptors.push_back(co_await client.openDescriptor("/f", openForReading));
        opened = descriptors.size();
        try {
            co_await client.openDescriptor("/f", openForReading);
        } catch (const QuellinkError& e) {
            refused = e.debugText();
        }
        // A closed one makes room again.
        co_await client.sendOp(AfcOpcode::FileClose, le64Bytes(descriptors.front()), {});
        // Not caught: if the close had freed no place, the refusal would leave run as an exception
        // and fail the test.
        co_await client.openDescriptor("/f", openForReading);
    });
    EXPECT_EQ(opened, appledevice::AfcServer::maxOpenFiles);
    EXPECT_EQ(refused, "Afc(NoResources)");
}

// The server's reading of host packets, fed bytes directly.
struct ServedBytes {
    // One entry per call of the writing callback. Counting entries as answers relies on the server
    // handing over each answer in a single call.
    std::vector<Bytes> answers;
};

// Runs the server on the calling thread without a socket, and returns once the server stops asking
// for bytes.
ServedBytes serveBytes(appledevice::AfcServer& server, const Bytes& input) {
    ServedBytes served;
    std::size_t at = 0;
    server.serve(
        [&](std::span<std::uint8_t> buffer) {
            // `at` never passes the input's size, so the subtraction can't wrap. When too few
            // bytes are left nothing is copied, and false tells the server that the input has
            // ended.
            if (input.size() - at < buffer.size()) return false;
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), buffer.size(), buffer.begin());
            at += buffer.size();
            return true;
        },
        [&](std::span<const std::uint8_t> bytes) { served.answers.emplace_back(bytes.begin(), bytes.end()); });
    return served;
}

// Builds a packet whose header may lie about what follows. A length of 0 keeps the true value, so
// hostPacket(10, {'/'}) says 41 in both lengths; the other values replace the field without adding
// any bytes.
Bytes hostPacket(std::uint64_t operation, const Bytes& headerData, std::uint64_t entireLen = 0,
                 std::uint64_t headerPayloadLen = 0, std::uint64_t magic = AfcPacketHeader::magicValue) {
    auto header = AfcPacketHeader::forPacket(operation, 0, headerData.size(), 0);
    header.magic = magic;
    if (entireLen) header.entireLen = entireLen;
    if (headerPayloadLen) header.headerPayloadLen = headerPayloadLen;
    const auto head = header.serialize();
    Bytes bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), headerData.begin(), headerData.end());
    return bytes;
}

TEST(AfcServer, DropsAHostThatBreaksTheFramingBeforeReservingForIt) {
    testing::TempDir root;
    const Bytes rootPath{'/'};
    const auto good = hostPacket(10, rootPath);
    // Header data is headerPayloadLen less 40, and the payload is entireLen less headerPayloadLen.
    // In unsigned arithmetic 39 - 40 and 41 - 48 would wrap to almost 2^64, so the order of the
    // lengths has to be checked before subtracting.
    const struct {
        const char* what;
        Bytes packet;
    } cases[] = {
        {"a payload of 2^40 bytes", hostPacket(10, {}, (1ull << 40) + 40, 40)},
        {"header data of 2^62 bytes", hostPacket(10, {}, 1ull << 62, 1ull << 62)},
        {"header data over the cap", hostPacket(10, {}, 40 + appledevice::AfcServer::maxHeaderData + 1,
                                                40 + appledevice::AfcServer::maxHeaderData + 1)},
        {"a header shorter than itself", hostPacket(10, {}, 40, 39)},
        {"a packet shorter than its header", hostPacket(10, {}, 41, 48)},
        {"a wrong magic", hostPacket(10, rootPath, 0, 0, 0x1234)},
    };
    for (const auto& c : cases) {
        // A fresh server for each case, so nothing a broken packet leaves behind can affect the
        // next one.
        appledevice::AfcServer server(root.path());
        auto input = good;
        input.insert(input.end(), c.packet.begin(), c.packet.end());
        input.insert(input.end(), good.begin(), good.end());
        // The good packet before is answered; nothing after the bad one is.
        EXPECT_EQ(serveBytes(server, input).answers.size(), 1u) << c.what;
    }
    appledevice::AfcServer server(root.path());
    auto input = good;
    input.insert(input.end(), good.begin(), good.end());
    const auto served = serveBytes(server, input);
    ASSERT_EQ(served.answers.size(), 2u);
    // A Data answer of the root's information.
    EXPECT_EQ(served.answers[0][32], 2u);
}

}  // namespace
}  // namespace tolvane::quellink::afc
