// The device socket's two sides over a real Unix socket: frames and their
// descriptors arrive whole, in a folder whose path is longer than a socket
// address holds.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/TolvaneError.h"
#include "private/DeviceSocket.h"
#include "TestSupport.h"

using namespace tolvane;
using namespace tolvane::priv;

namespace {

std::filesystem::path longFolderIn(const std::filesystem::path& base) {
    auto folder = base / tolvane::testing::repeated("deep-folder-name-", 5) / tolvane::testing::repeated("x", 60);
    std::filesystem::create_directories(folder);
    return folder;
}

// Frames read off `fd` until `count` are in or the stream ends.
std::vector<wire::Frame> readFramesFrom(int fd, std::size_t count) {
    wire::FrameReader reader;
    std::vector<wire::Frame> frames;
    std::vector<std::uint8_t> buffer(7);  // small reads: frames arrive in pieces
    while (frames.size() < count) {
        std::vector<SharedFd> fds;
        auto n = wire::receiveSome(fd, buffer, fds);
        if (n <= 0) break;
        reader.feed(std::span(buffer).first(std::size_t(n)), std::move(fds));
        while (auto frame = reader.next()) frames.push_back(std::move(*frame));
    }
    return frames;
}

}  // namespace

TEST(DeviceSocket, FramesAndDescriptorsCrossALongPath) {
    tolvane::testing::TempDir home;
    auto folder = longFolderIn(home.path());
    ASSERT_GT((folder / "s").string().size(), 108u);
    int listener = wire::listenInFolder(folder, "s");
    int client = wire::connectInFolder(folder, "s");
    int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    SharedFd readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);
    ASSERT_TRUE(wire::sendFrame(client, {wire::FrameKind::hello, 1, 0, XpcValue::dictionary({{"service", XpcValue::string("x")}})}));
    ASSERT_TRUE(wire::sendFrame(client, {wire::FrameKind::message, 2, 0, XpcValue::array({XpcValue::fd(writeEnd)})}));

    auto frames = readFramesFrom(server, 2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].value["service"], XpcValue::string("x"));
    // The descriptor that came is a working copy of the pipe's end.
    auto* passed = (*frames[1].value.asArray())[0].asFd();
    ASSERT_TRUE(passed && passed->valid());
    EXPECT_NE(passed->get(), writeEnd.get());
    ASSERT_EQ(::write(passed->get(), "k", 1), 1);
    char got = 0;
    EXPECT_EQ(::read(readEnd.get(), &got, 1), 1);
    EXPECT_EQ(got, 'k');

    ::close(client);
    std::vector<std::uint8_t> buffer(16);
    std::vector<SharedFd> fds;
    EXPECT_EQ(wire::receiveSome(server, buffer, fds), 0);
    EXPECT_FALSE(wire::sendFrame(server, {wire::FrameKind::event, 1, 0, XpcValue()}));
    ::close(server);
    ::close(listener);
}

TEST(DeviceSocket, ConnectingWhereNothingListensNamesThePath) {
    tolvane::testing::TempDir home;
    try {
        ::close(wire::connectInFolder(home.path(), "s"));
        FAIL() << "connected to nothing";
    } catch (const TolvaneError& error) {
        EXPECT_NE(std::string(error.what()).find((home.path() / "s").string()), std::string::npos) << error.what();
    }
    EXPECT_THROW(wire::listenInFolder(home.path() / "missing", "s"), TolvaneError);
}
