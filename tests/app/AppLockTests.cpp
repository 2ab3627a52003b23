// The lock that keeps a second copy of the app out: held by another copy it
// names that copy; any other failure to take it ends the start with an
// error, never with a second copy running unchecked.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "headless/AppEntry.h"
#include "ChildProcess.h"
#include "AppTestHome.h"
#include "TestSupport.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

namespace fs = std::filesystem;

struct AppLockFixture : ::testing::Test, AppTestHome {
    fs::path support = dir / "data" / "Tolvane";
    fs::path lock = support / "app.lock";
};

TEST_F(AppLockFixture, ALockThatCanNotBeTakenIsAnErrorNotAFreeStart) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"a symbolic link in the lock's place",
         [&] {
             fs::create_directories(support);
             writeFile(dir / "elsewhere", "");
             fs::create_symlink(dir / "elsewhere", lock);
         }},
        {"a folder in the lock's place", [&] { fs::create_directories(lock); }},
        {"a file in the app folder's place",
         [&] {
             fs::create_directories(support.parent_path());
             writeFile(support, "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "data");
        c.arrange();
        try {
            AppEntry::otherRunningCopy();
            ADD_FAILURE() << "taken as no other copy";
        } catch (const std::system_error& error) {
            EXPECT_NE(std::string(error.what()).find(support.string()), std::string::npos) << error.what();
        }
    }
}

TEST_F(AppLockFixture, ALockHeldElsewhereNamesTheCopyHoldingIt) {
    fs::create_directories(support);
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::write(held, "4242\n", 5), 5);
    const auto other = AppEntry::otherRunningCopy();
    ::close(held);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->pid, 4242);
}

TEST_F(AppLockFixture, TheAppEndsWithTheReasonWhenItCanNotTakeItsLock) {
    fs::create_directories(support);
    writeFile(dir / "elsewhere", "");
    fs::create_symlink(dir / "elsewhere", lock);
    // A port held here: a start that got past the lock could not serve
    // anyone else's on it either.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    const auto port = std::to_string(ntohs(address.sin_port));

    fs::create_directories(dir / "run");
    ChildProcess app(binPath("Tolvane"), {"Tolvane", "--headless", "--port", port}, dir / "run");
    const auto end = app.waitForEnd(std::chrono::seconds(30));
    ::close(socket);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, ChildProcess::exitedWith(69));
    const auto said = app.standardError();
    EXPECT_NE(said.find("Tolvane: can't take the lock that keeps a second copy of Tolvane out"), std::string::npos)
        << said;
    EXPECT_NE(said.find(lock.string()), std::string::npos) << said;
    EXPECT_EQ(said.find("MCP server"), std::string::npos) << "the start ended before the server: " << said;
    EXPECT_EQ(fs::read_symlink(lock), dir / "elsewhere") << "the link is left as it was";
}

}  // namespace
