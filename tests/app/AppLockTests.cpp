// The lock that keeps a second copy of the app out: held by another copy it
// names that copy; any other failure to take it ends the start with an
// error, never with a second copy running unchecked.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "headless/AppEntry.h"
#include "ChildProcess.h"
#include "HeldPort.h"
#include "AppTestHome.h"
#include "TestSupport.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

namespace fs = std::filesystem;

// Each test builds a state of the app's folders under the home from AppTestHome, then looks for
// the refusal in one or both of two places: AppEntry called in this process, and the built app run
// as a child. otherRunningCopy has two outcomes that matter here, a copy returned or a
// std::system_error thrown, and the tests tell them apart. holdLock plays the rival by taking the
// lock from the test process itself, so its descriptor must stay open until the check is done.
// Cases that need a file or process of another user use uid 65534 and are left out unless the
// tests run as root.
struct AppLockFixture : ::testing::Test, AppTestHome {
    fs::path support = dir / "data" / "Tolvane";
    // Built from support, so it must stay declared after it: members are initialised in the order
    // of their declaration.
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
             // The link's target is a real file, so an open that followed the link would succeed;
             // the case passes only if the link itself is refused.
             writeFile(dir / "elsewhere", "");
             fs::create_symlink(dir / "elsewhere", lock);
         }},
        {"a folder in the lock's place", [&] { fs::create_directories(lock); }},
        {"a file in the app folder's place",
         [&] {
             // Only the parent is made, which leaves the name free for a plain file; app.lock then
             // has no folder to be created in.
             fs::create_directories(support.parent_path());
             writeFile(support, "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases put different things at the same paths, so what the last one left would break
        // the next arrangement. remove_all deletes a link, not its target, and accepts a folder
        // that isn't there.
        fs::remove_all(dir / "data");
        c.arrange();
        try {
            AppEntry::otherRunningCopy();
            // Reached whether an empty result or a copy came back: only a throw passes.
            ADD_FAILURE() << "taken as no other copy";
        } catch (const std::system_error& error) {
            // Looks for the folder rather than the lock, since in the last case the folder is the
            // trouble. The lock's path begins with the folder's, so an error naming either one
            // matches.
            EXPECT_NE(std::string(error.what()).find(support.string()), std::string::npos) << error.what();
        }
    }
}

// Holds the app's lock as a copy would, with `pid` written in it.
int holdLock(const fs::path& lock, pid_t pid) {
    // O_CREAT makes the file but not its folder, which must exist already. O_CLOEXEC keeps
    // programs started later from inheriting the descriptor, which would hold the lock on after
    // the test closes its own.
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(held, 0);
    // A flock belongs to the open file, not to the process, so a second open of the same path
    // conflicts with it even within this process. LOCK_NB makes a lock already taken fail at once
    // instead of hanging the test.
    EXPECT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const std::string text = std::to_string(pid) + "\n";
    EXPECT_EQ(::write(held, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The lock lasts as long as this descriptor is open; closing it is up to the caller.
    return held;
}

TEST_F(AppLockFixture, ALockHeldElsewhereNamesTheCopyHoldingItOnce) {
    fs::create_directories(support);
    // The test's own pid stands for a copy that is alive and belongs to the same user.
    const int held = holdLock(lock, ::getpid());
    const auto other = AppEntry::otherRunningCopy();
    ::close(held);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->pid, ::getpid());
    const std::string pid = "pid " + std::to_string(::getpid());
    // Checks the message with the location as found and with none.
    for (const auto& location : {other->location, std::optional<std::string>()}) {
        const auto said = AppEntry::alreadyRunningMessage({other->pid, location});
        // The first and last match being the same place means the pid is said once. Both would
        // also be equal if it were missing, which the next check rules out.
        EXPECT_EQ(said.find(pid), said.rfind(pid)) << said;
        // With pid 4321 and a location L this looks for "(L, pid 4321).", and without a location
        // for "(pid 4321).".
        EXPECT_NE(said.find("(" + (location ? *location + ", " : std::string()) + pid + ")."), std::string::npos)
            << said;
    }
}

// A held lock whose pid names nobody, or a process of another user, is no
// copy to send the user to: the start ends naming the lock.
TEST_F(AppLockFixture, ALockHeldByNoCopyOfTheUsersIsNotAnotherCopy) {
    fs::create_directories(support);
    ChildProcess ended("/bin/true", {"true"}, dir.path());
    // Once the child has ended, its pid stands for a holder that is gone.
    ASSERT_EQ(ended.waitForEnd(), ChildProcess::exitedWith(0));
    std::vector<pid_t> holders{ended.pid()};
    pid_t stranger = -1;
    if (::geteuid() == 0) {
        // Only root can start a process as someone else.
        stranger = ::fork();
        ASSERT_GE(stranger, 0);
        if (stranger == 0) {
            // The group has to go first, as setgid would be refused once root is given up. If a
            // step fails, _exit ends the child without running the test program's exit handlers.
            if (::setgid(65534) == 0 && ::setuid(65534) == 0) ::execl("/bin/sleep", "sleep", "60", nullptr);
            ::_exit(127);
        }
        // fork returns before the child has changed user, and until then it is still a process of
        // this user. The owner of its /proc entry shows when the change is done.
        ASSERT_TRUE(waitUntil([&] {
            struct stat st{};
            return ::stat(("/proc/" + std::to_string(stranger)).c_str(), &st) == 0 && st.st_uid == 65534;
        }, std::chrono::seconds(10)));
        holders.push_back(stranger);
    }
    for (const pid_t pid : holders) {
        SCOPED_TRACE(pid);
        const int held = holdLock(lock, pid);
        try {
            const auto other = AppEntry::otherRunningCopy();
            ADD_FAILURE() << "taken for a copy: " << (other ? other->pid : 0);
        } catch (const std::system_error& error) {
            EXPECT_NE(std::string(error.what()).find(lock.string()), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("pid " + std::to_string(pid)), std::string::npos)
                << error.what();
        }
        ::close(held);
    }
    // Without root this is still -1, and kill with -1 would signal every process the user may
    // signal.
    if (stranger > 0) {
        ::kill(stranger, SIGKILL);
        ::waitpid(stranger, nullptr, 0);
    }
}

// What is in the app's folders is the user's alone: a data, state or config
// folder another user made, or a link in its place, ends the start naming
// it before anything there is read, locked or written; never as "another
// copy", whatever holds the lock in it.
TEST_F(AppLockFixture, AFolderThatIsntTheUsersOwnIsRefusedByName) {
    const bool root = ::geteuid() == 0;
    // Changing an owner needs root, hence needsRoot in the cases. A failed ASSERT_EQ leaves only
    // this lambda, so the case goes on with the failure recorded.
    const auto giveAway = [](const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0); };
    const fs::path stateFolder = dir / "state" / "Tolvane";
    const fs::path configFolder = dir / "config" / "Tolvane";
    // Set by the cases that hold a lock and closed at the end of each round; -1 means none is
    // held.
    int held = -1;
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void()> arrange;
        std::string said;
    };
    // Mode 0777 leaves the access rights no obstacle, so the refusal has to come from the owner.
    const auto theirs = [&](const fs::path& folder) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0777);
        giveAway(folder);
    };
    const std::string elsewhere = "Tolvane doesn't use it.";
    const std::vector<Case> cases = {
        {"another user's data folder", true, [&] { theirs(support); },
         "Tolvane: the data folder belongs to another user (" + support.string() + ", uid 65534): " + elsewhere +
             " Remove the folder (as its owner or root), or set XDG_DATA_HOME to a folder of your own, and start "
             "again."},
        {"a link in the data folder's place", false,
         [&] {
             // The target is the user's own, so it is being a link that gets the folder refused,
             // not whose folder lies behind it.
             fs::create_directories(dir / "mine");
             fs::create_directories(support.parent_path());
             fs::create_directory_symlink(dir / "mine", support);
         },
         "Tolvane: the data folder is a symbolic link (" + support.string() + "): " + elsewhere +
             " Remove the link, or set XDG_DATA_HOME to a folder of your own, and start again."},
        {"another user's data folder with its lock held", true,
         [&] {
             theirs(support);
             // The holder is a live process of this user, just what would pass for another copy if
             // the lock were looked at before the folder's owner.
             held = holdLock(lock, ::getpid());
             ::fchmod(held, 0666);
             giveAway(lock);
         },
         "Tolvane: the data folder belongs to another user (" + support.string() + ", uid 65534)"},
        {"another user's data folder with an endpoint planted", true,
         [&] {
             theirs(support);
             writeFile(support / "mcp.json", R"({"url":"http://127.0.0.1:9/mcp","token":"planted"})");
             giveAway(support / "mcp.json");
         },
         "Tolvane: the data folder belongs to another user (" + support.string() + ", uid 65534)"},
        {"another user's lock, held, in the user's data folder", true,
         [&] {
             // Here the folder is the user's and only the lock is not, so the message must name
             // the file.
             fs::create_directories(support);
             held = holdLock(lock, ::getpid());
             ::fchmod(held, 0666);
             giveAway(lock);
         },
         "Tolvane: the app's lock belongs to another user (" + lock.string() + ", uid 65534): " + elsewhere +
             " Remove the file, or set XDG_DATA_HOME to a folder of your own, and start again."},
        {"another user's state folder", true, [&] { theirs(stateFolder); },
         "Tolvane: the state folder belongs to another user (" + stateFolder.string() + ", uid 65534)"},
        {"a link in the config folder's place to another user's folder", true,
         [&] {
             fs::create_directories(dir / "mine");
             // The link and its target are both grounds for refusal; the message expected is the
             // one about the link.
             giveAway(dir / "mine");
             fs::create_directories(configFolder.parent_path());
             fs::create_directory_symlink(dir / "mine", configFolder);
         },
         "Tolvane: the config folder is a symbolic link (" + configFolder.string() + ")"},
    };
    const HeldPort port;
    for (const auto& c : cases) {
        if (c.needsRoot && !root) continue;
        SCOPED_TRACE(c.what);
        // "mine" goes too, since one case gives it to another user and another needs it to be the
        // user's own.
        for (const auto& folder : {dir / "data", dir / "state", dir / "config", dir / "mine"}) fs::remove_all(folder);
        c.arrange();
        const auto message = AppEntry::foreignFolderMessage();
        ASSERT_TRUE(message);
        // rfind from position 0 matches only at the start, so a case may give just the opening of
        // the message. The child's standard error is searched anywhere instead.
        EXPECT_EQ(message->rfind(c.said, 0), 0u) << *message;

        fs::create_directories(dir / "run");
        ChildProcess app(binPath("Tolvane"), {"Tolvane", "--headless", "--json", "--port", port.text()}, dir / "run");
        const auto end = app.waitForEnd(std::chrono::seconds(30));
        ASSERT_TRUE(end);
        EXPECT_EQ(*end, ChildProcess::exitedWith(69));
        const auto said = app.standardError();
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.find("another copy"), std::string::npos) << said;
        EXPECT_EQ(app.standardOutput(), "") << "the start ended before anything ran";
        // symlink_status doesn't follow a link in the last place, so even a dangling one counts as
        // written. "mine" is where writes through a linked folder would land. The data folder's
        // own mcp.json isn't listed because one case plants it.
        for (const auto& written : {support / "mcp-tools.json", configFolder / "defaults.json", dir / "mine" / "mcp.json"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(written))) << written;
        if (held >= 0) ::close(held);
        held = -1;
    }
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
    // The port is still zero here, so the system picks a free one, and getsockname reads back
    // which. Binding is enough to hold it; nothing listens.
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    const auto port = std::to_string(ntohs(address.sin_port));

    fs::create_directories(dir / "run");
    ChildProcess app(binPath("Tolvane"), {"Tolvane", "--headless", "--port", port}, dir / "run");
    const auto end = app.waitForEnd(std::chrono::seconds(30));
    ::close(socket);
    // Without an end there is no status to compare, so the test stops before reading it.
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
