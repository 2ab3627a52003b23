#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "CrashReportTasks.h"
#include "FileTasks.h"
#include "RunAwaitable.h"
#include "TestSupport.h"
#include "appledevice/AfcService.h"
#include "appledevice/DeviceStream.h"
#include "protocols/quellink/AfcClient.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/ReadWrite.h"
#include "Deadlines.h"

namespace tolvane::bridge::files {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using appledevice::AfcServer;
using quellink::afc::AfcClient;

std::uint64_t le64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// The device's AFC server over a folder, on one end of a socket pair, with
// the names it lists recorded and one folder whose listing it refuses.
class StoreOverSocket {
public:
    explicit StoreOverSocket(fs::path root, std::string refused = {})
        : server_(std::move(root)), refused_(std::move(refused)) {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        client_ = ends[0];
        thread_ = tolvane::testing::EndingThread([this, fd = ends[1]] { serve(fd); });
    }
    ~StoreOverSocket() { thread_.join(); }

    // The client end, taken once, on the current runtime.
    quellink::Awaitable<AfcClient> client() {
        auto stream = co_await quellink::SocketStream::adopt(client_, "store");
        co_return AfcClient(quellink::Quellink(std::move(stream), "test"));
    }
    // Each folder the client listed, with the names in the server's order.
    std::vector<std::pair<std::string, std::vector<std::string>>> listed() {
        std::lock_guard lock(mutex_);
        return listings_;
    }

private:
    void serve(int fd) {
        appledevice::DeviceStream stream(fd);
        try {
            for (;;) {
                std::uint8_t head[40];
                stream.readExact(head);
                AfcServer::Packet request;
                request.packetNum = le64(head + 24);
                request.operation = le64(head + 32);
                request.headerData.resize(le64(head + 16) - 40);
                request.payload.resize(le64(head + 8) - le64(head + 16));
                stream.readExact(request.headerData);
                stream.readExact(request.payload);
                const std::string path(request.headerData.begin(), request.headerData.end());
                AfcServer::Packet answer;
                if (request.operation == 3 && path == refused_) {
                    answer.operation = 1;
                    answer.packetNum = request.packetNum;
                    answer.headerData = {10, 0, 0, 0, 0, 0, 0, 0};  // PermDenied
                } else {
                    answer = server_.answer(request);
                }
                if (request.operation == 3 && answer.operation == 2) {
                    std::vector<std::string> names;
                    std::string name;
                    for (auto byte : answer.payload)
                        if (byte) name += static_cast<char>(byte);
                        else if (!name.empty()) names.push_back(std::exchange(name, {}));
                    std::lock_guard lock(mutex_);
                    listings_.emplace_back(path, names);
                }
                stream.writeAll(AfcServer::serialize(answer));
            }
        } catch (const appledevice::StreamClosed&) {
        }
    }

    AfcServer server_;
    std::string refused_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::vector<std::string>>> listings_;
    int client_ = -1;
    tolvane::testing::EndingThread thread_;
};

void write(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// Every name of a folder is looked at before the folders found in it are
// listed, the last found first; "." and "..", links and folders are no
// entries.
TEST(CrashReportWalk, ListsFoldersLastFoundFirst) {
    tolvane::testing::TempDir root;
    write(root.path() / "a.ips", "a");
    write(root.path() / "b.txt", "bb");
    write(root.path() / "X/x.ips", "x");
    write(root.path() / "Y/y.ips", "y");
    write(root.path() / "Y/Z/z.ips", "z");
    fs::create_symlink("a.ips", root.path() / "link.ips");
    StoreOverSocket store(root.path());
    const std::vector<Json> entries = tolvane::testing::runAwaitable([&]() -> quellink::Awaitable<std::vector<Json>> {
        AfcClient client = co_await store.client();
        co_return co_await listReports(client);
    }());
    // Which folder was listed when follows from the root's own order.
    std::vector<std::string> expected;
    std::vector<std::string> stack{"/"};
    const auto listings = store.listed();
    std::map<std::string, std::vector<std::string>> listed(listings.begin(), listings.end());
    ASSERT_EQ(listings.size(), 4u);
    while (!stack.empty()) {
        const auto folder = stack.back();
        stack.pop_back();
        for (const auto& name : listed[folder]) {
            if (name == "." || name == "..") continue;
            const auto path = folder == "/" ? "/" + name : folder + "/" + name;
            if (fs::is_symlink(root.path() / path.substr(1))) continue;
            if (fs::is_directory(root.path() / path.substr(1))) stack.push_back(path);
            else expected.push_back(path);
        }
    }
    std::vector<std::string> seen;
    for (const auto& entry : entries) seen.push_back(entry.at("path"));
    EXPECT_EQ(seen, expected);
    std::vector<std::string> order;
    for (const auto& [folder, names] : listings) order.push_back(folder);
    EXPECT_EQ(order.front(), "/");
    EXPECT_EQ(std::find(order.begin(), order.end(), "/Y/Z") - std::find(order.begin(), order.end(), "/Y"), 1);
    EXPECT_EQ(entries.size(), 5u);
}

TEST(CrashReportWalk, AFolderThatCantBeListedFailsTheWhole) {
    tolvane::testing::TempDir root;
    write(root.path() / "a.ips", "a");
    write(root.path() / "Locked/b.ips", "b");
    StoreOverSocket store(root.path(), "/Locked");
    std::string failure;
    try {
        tolvane::testing::runAwaitable([&]() -> quellink::Awaitable<std::vector<Json>> {
            AfcClient client = co_await store.client();
            co_return co_await listReports(client);
        }());
    } catch (const TaskFailure& thrown) {
        failure = thrown.what();
    }
    EXPECT_EQ(failure, "list /Locked: Afc(PermDenied)");
}

}  // namespace
}  // namespace tolvane::bridge::files
