// Emptying a container folder against the virtual iPhone's AFC server on a
// socket pair, with the device refusing to remove chosen folders the way a
// real one refuses some of its own (PermDenied).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "AppContainers.h"
#include "FileTasks.h"
#include "RunAwaitable.h"
#include "TestSupport.h"
#include "TransferStats.h"
#include "appledevice/AfcService.h"
#include "appledevice/DeviceStream.h"
#include "protocols/quellink/AfcClient.h"
#include "protocols/quellink/ReadWrite.h"
#include "Deadlines.h"

namespace tolvane::bridge::files {
namespace {

namespace fs = std::filesystem;
using quellink::afc::AfcClient;

using Packet = appledevice::AfcServer::Packet;

// The virtual iPhone's AFC server over a folder, with a hand in between
// that may answer a request itself (nothing: the server answers).
class InterposedDevice {
  public:
    using Interpose =
        std::function<std::optional<Packet>(const Packet& request, appledevice::AfcServer& server)>;

    InterposedDevice(fs::path root, Interpose interpose)
        : server_(std::move(root)), interpose_(std::move(interpose)) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error("socketpair");
        hostEnd_ = ends[0];
        thread_ = tolvane::testing::EndingThread([this, fd = ends[1]] { serve(fd); });
    }
    ~InterposedDevice() {
        if (hostEnd_ >= 0) ::close(hostEnd_);
        thread_.join();
    }

    // Runs `body` with a client on the host's end; the end closes after it.
    void run(std::function<quellink::Awaitable<void>(AfcClient&)> body) {
        auto inner = [](int fd,
                        std::function<quellink::Awaitable<void>(AfcClient&)> f) -> quellink::Awaitable<void> {
            AfcClient client(quellink::Quellink(co_await quellink::SocketStream::adopt(fd, "afc"), "afc"));
            co_await f(client);
        };
        tolvane::testing::runAwaitable(inner(std::exchange(hostEnd_, -1), std::move(body)));
    }

    // A Status answer carrying an AFC error code.
    static Packet status(const Packet& request, std::uint8_t code) {
        Packet answer;
        answer.operation = 1;
        answer.packetNum = request.packetNum;
        answer.headerData = {code, 0, 0, 0, 0, 0, 0, 0};
        return answer;
    }

  private:
    static std::uint64_t field(const std::uint8_t* header, int index) {
        std::uint64_t value = 0;
        std::memcpy(&value, header + index * 8, 8);
        return value;
    }

    void serve(int fd) {
        appledevice::DeviceStream stream(fd);
        try {
            for (;;) {
                std::vector<std::uint8_t> header(40);
                stream.readExact(header);
                Packet request;
                request.packetNum = field(header.data(), 3);
                request.operation = field(header.data(), 4);
                request.headerData.resize(field(header.data(), 2) - 40);
                request.payload.resize(field(header.data(), 1) - field(header.data(), 2));
                stream.readExact(request.headerData);
                stream.readExact(request.payload);
                auto answer = interpose_(request, server_);
                stream.writeAll(
                    appledevice::AfcServer::serialize(answer ? *answer : server_.answer(request)));
            }
        } catch (const std::exception&) {
            // the host went away
        }
    }

    appledevice::AfcServer server_;
    Interpose interpose_;
    int hostEnd_ = -1;
    tolvane::testing::EndingThread thread_;
};

constexpr std::uint64_t removePath = 8, fileOpen = 13, readFile = 15;
constexpr std::uint8_t permDenied = 10, readError = 4;

// A device that won't remove the `refused` paths: each refusal first runs
// `onRefusal`, then answers PermDenied.
InterposedDevice::Interpose refusing(std::set<std::string> refused,
                                     std::function<void(const std::string&)> onRefusal) {
    return [refused = std::move(refused), onRefusal = std::move(onRefusal)](
               const Packet& request, appledevice::AfcServer&) -> std::optional<Packet> {
        const std::string path(request.headerData.begin(), request.headerData.end());
        if (request.operation != removePath || !refused.contains(path)) return std::nullopt;
        onRefusal(path);
        return InterposedDevice::status(request, permDenied);
    };
}

// A device whose reads of the file at `path` fail after the first one.
InterposedDevice::Interpose failingReads(std::string path) {
    struct State {
        std::optional<std::vector<std::uint8_t>> fd;
        int reads = 0;
    };
    auto state = std::make_shared<State>();
    return [path = std::move(path), state](const Packet& request,
                                           appledevice::AfcServer& server) -> std::optional<Packet> {
        if (request.operation == fileOpen &&
            std::string(request.headerData.begin() + 8, request.headerData.end()) == path) {
            Packet answer = server.answer(request);
            state->fd.emplace(answer.headerData.begin(), answer.headerData.begin() + 8);
            return answer;
        }
        if (request.operation == readFile && state->fd &&
            std::equal(state->fd->begin(), state->fd->end(), request.headerData.begin()) &&
            state->reads++ > 0)
            return InterposedDevice::status(request, readError);
        return std::nullopt;
    };
}

std::string emptyingFailure(InterposedDevice& device, const std::string& folder) {
    std::string failure = "(no failure)";
    device.run([&](AfcClient& afc) -> quellink::Awaitable<void> {
        try {
            co_await emptyContainerDirectory(afc, folder, nullptr);
        } catch (const TaskFailure& failed) {
            failure = failed.what();
        }
    });
    return failure;
}

TEST(EmptyingContainerFolders, EverythingUnderTheFolderGoesAndTheFolderStays) {
    tolvane::testing::TempDir root;
    tolvane::testing::writeFile(root / "Documents/a.txt", "a");
    tolvane::testing::writeFile(root / "Documents/deep/er/b.txt", "b");
    fs::create_directories(root / "Documents/empty");
    fs::create_symlink("deep", root / "Documents/link");
    tolvane::testing::writeFile(root / "Library/kept", "kept");

    InterposedDevice device(root.path(), refusing({}, [](const std::string&) {}));
    EXPECT_EQ(emptyingFailure(device, "/Documents"), "(no failure)");
    EXPECT_TRUE(fs::is_directory(root / "Documents"));
    EXPECT_TRUE(fs::is_empty(root / "Documents"));
    EXPECT_EQ(tolvane::testing::readFile(root / "Library/kept"), "kept");
}

TEST(EmptyingContainerFolders, AFolderTheDeviceKeepsMustBeEmpty) {
    // The device keeps the folder; with `refill` something comes back into
    // it as it refuses.
    struct Case {
        bool refill;
        std::string failure;
    };
    const Case cases[] = {
        {false, "(no failure)"},
        {true, "remove /Library/Caches: permission denied; the directory still contains files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refill);
        tolvane::testing::TempDir root;
        tolvane::testing::writeFile(root / "Library/Caches/c.bin", "c");
        const fs::path folder = root.path();
        InterposedDevice device(root.path(), refusing({"/Library/Caches"}, [&](const std::string&) {
                                    if (c.refill)
                                        tolvane::testing::writeFile(folder / "Library/Caches/again", "x");
                                }));
        EXPECT_EQ(emptyingFailure(device, "/Library"), c.failure);
        EXPECT_TRUE(fs::is_directory(root / "Library/Caches"));
        EXPECT_FALSE(fs::exists(root / "Library/Caches/c.bin"));
    }
}

TEST(EmptyingContainerFolders, ARefusalOfAnotherKindNamesItsPath) {
    tolvane::testing::TempDir root;
    InterposedDevice device(root.path(), refusing({}, [](const std::string&) {}));
    EXPECT_EQ(emptyingFailure(device, "/Documents"), "list /Documents: Afc(ObjectNotFound)");
}

// A file the device stops reading half-way: a whole-container download
// keeps what arrived and lists the file; the files after it still come.
TEST(DownloadingContainers, AFileThatFailsToReadStaysPartlyWrittenAndIsListed) {
    tolvane::testing::TempDir root;
    std::string big(3 * 1024 * 1024, 'b');
    tolvane::testing::writeFile(root / "Documents/big.bin", big);
    tolvane::testing::writeFile(root / "Documents/small.txt", "small");
    tolvane::testing::TempDir local;
    InterposedDevice device(root.path(), failingReads("/Documents/big.bin"));
    Task task(std::make_shared<std::atomic<bool>>(false), std::make_shared<std::mutex>(), TaskReporter{});
    Stats stats;
    device.run([&](AfcClient& afc) -> quellink::Awaitable<void> {
        co_await downloadTree(afc, "/", local.path().string(), stats, task);
    });
    EXPECT_EQ(stats.skipped, (std::vector<std::string>{"/Documents/big.bin: Afc(ReadError)"}));
    EXPECT_EQ(stats.files, 1u);
    EXPECT_EQ(tolvane::testing::readFile(local / "Documents/small.txt"), "small");
    EXPECT_EQ(fs::file_size(local / "Documents/big.bin"), 1024u * 1024u);
}

// A swap the device stops half-way leaves no folder of its own behind.
TEST(ReplacingContainers, AFailedSwapTakesItsStagingFolderAway) {
    tolvane::testing::TempDir root;
    tolvane::testing::writeFile(root / "Documents/Sticky/old", "old");
    tolvane::testing::TempDir source;
    tolvane::testing::writeFile(source / "Documents/new.txt", "new");
    const fs::path folder = root.path();
    InterposedDevice device(root.path(), refusing({"/Documents/Sticky"}, [folder](const std::string&) {
                                tolvane::testing::writeFile(folder / "Documents/Sticky/again", "x");
                            }));
    Task task(std::make_shared<std::atomic<bool>>(false), std::make_shared<std::mutex>(), TaskReporter{});
    Stats stats;
    std::string failure = "(no failure)";
    device.run([&](AfcClient& afc) -> quellink::Awaitable<void> {
        try {
            co_await replaceContainer(afc, source.path().string(), stats, task);
        } catch (const TaskFailure& failed) {
            failure = failed.what();
        }
    });
    EXPECT_EQ(failure, "remove /Documents/Sticky: permission denied; the directory still contains files");
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(root.path()))
        top.push_back(entry.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"Documents", "Library", "tmp"}));
    EXPECT_EQ(stats.files, 1u);
}

}  // namespace
}  // namespace tolvane::bridge::files
