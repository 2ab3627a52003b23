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

namespace tolvane::bridge::files {
namespace {

namespace fs = std::filesystem;
using quellink::afc::AfcClient;

// The AFC server over a folder, except that a RemovePath of one of the
// `refused` paths is answered with PermDenied after `onRefusal` ran.
class RefusingDevice {
  public:
    RefusingDevice(fs::path root, std::set<std::string> refused,
                   std::function<void(const std::string&)> onRefusal)
        : server_(std::move(root)), refused_(std::move(refused)), onRefusal_(std::move(onRefusal)) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error("socketpair");
        hostEnd_ = ends[0];
        thread_ = std::thread([this, fd = ends[1]] { serve(fd); });
    }
    ~RefusingDevice() {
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
                appledevice::AfcServer::Packet request;
                request.packetNum = field(header.data(), 3);
                request.operation = field(header.data(), 4);
                request.headerData.resize(field(header.data(), 2) - 40);
                request.payload.resize(field(header.data(), 1) - field(header.data(), 2));
                stream.readExact(request.headerData);
                stream.readExact(request.payload);
                appledevice::AfcServer::Packet answer;
                const std::string path(request.headerData.begin(), request.headerData.end());
                if (request.operation == 8 && refused_.contains(path)) {
                    onRefusal_(path);
                    answer.operation = 1;
                    answer.packetNum = request.packetNum;
                    answer.headerData = {10, 0, 0, 0, 0, 0, 0, 0};
                } else {
                    answer = server_.answer(request);
                }
                stream.writeAll(appledevice::AfcServer::serialize(answer));
            }
        } catch (const std::exception&) {
            // the host went away
        }
    }

    appledevice::AfcServer server_;
    std::set<std::string> refused_;
    std::function<void(const std::string&)> onRefusal_;
    int hostEnd_ = -1;
    std::thread thread_;
};

std::string failureOf(RefusingDevice& device, const std::string& folder) {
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

    RefusingDevice device(root.path(), {}, [](const std::string&) {});
    EXPECT_EQ(failureOf(device, "/Documents"), "(no failure)");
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
        RefusingDevice device(root.path(), {"/Library/Caches"}, [&](const std::string&) {
            if (c.refill) tolvane::testing::writeFile(folder / "Library/Caches/again", "x");
        });
        EXPECT_EQ(failureOf(device, "/Library"), c.failure);
        EXPECT_TRUE(fs::is_directory(root / "Library/Caches"));
        EXPECT_FALSE(fs::exists(root / "Library/Caches/c.bin"));
    }
}

TEST(EmptyingContainerFolders, ARefusalOfAnotherKindNamesItsPath) {
    tolvane::testing::TempDir root;
    RefusingDevice device(root.path(), {}, [](const std::string&) {});
    EXPECT_EQ(failureOf(device, "/Documents"), "list /Documents: Afc(ObjectNotFound)");
}

// A swap the device stops half-way leaves no folder of its own behind.
TEST(ReplacingContainers, AFailedSwapTakesItsStagingFolderAway) {
    tolvane::testing::TempDir root;
    tolvane::testing::writeFile(root / "Documents/Sticky/old", "old");
    tolvane::testing::TempDir source;
    tolvane::testing::writeFile(source / "Documents/new.txt", "new");
    const fs::path folder = root.path();
    RefusingDevice device(root.path(), {"/Documents/Sticky"}, [folder](const std::string&) {
        tolvane::testing::writeFile(folder / "Documents/Sticky/again", "x");
    });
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
