/*
 * Runs the factory reset against a throwaway home tree and checks which locations go, which stay,
 * what is returned and what is logged. The fixture points the home and XDG variables into a
 * temporary folder before a plan is made, so the paths that FactoryReset::current works out land
 * there. Tests fill those locations, call run() and compare its result, the list of locations left
 * behind, with what is on disk. The fixture's settings object and its captured log lines are the
 * other two results checked.
 */
#include "StandardDefaults.h"
#include "headless/FactoryReset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "mcp/MCPEndpointFile.h"
#include "private/VirtualPlatform.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// The size check has to come first: the sizes are unsigned, so with a suffix longer than the text
// the subtraction would wrap and compare would throw.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A file that cannot be removed while the object lives: its folder made
// read-only for an ordinary user, the file made immutable for root (whom
// permissions do not stop).
class Unremovable {
  public:
    // Removing a file needs write permission on its folder, not on the file, so read and execute
    // alone keep it there. A failing fs::permissions throws, so held() can be false only on the
    // root path.
    explicit Unremovable(fs::path file) : file_(std::move(file)) {
        if (::geteuid() != 0) {
            fs::permissions(file_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
            held_ = true;
            return;
        }
        held_ = setImmutable(true);
    }
    // Undoes the hold so that the temporary folder can be deleted afterwards. An object of this
    // type must therefore go before the TempDir does, as a local in a test body does.
    ~Unremovable() {
        if (!held_) return;
        if (::geteuid() != 0)
            fs::permissions(file_.parent_path(), fs::perms::owner_all);
        else
            setImmutable(false);
    }
    bool held() const { return held_; }

  private:
    // Reads the file's flags, changes the one bit and writes them back, so its other flags
    // survive. False means the file couldn't be opened or its file system refused either ioctl.
    bool setImmutable(bool on) {
        // Read-only is enough for the flag ioctls, and an immutable file can't be opened for
        // writing when the flag has to come off again.
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }
    fs::path file_;
    bool held_ = false;
};

// A user's folders in a temporary place, settings in a real file there, and
// the log lines the reset writes.
class FactoryResetTest : public ::testing::Test {
  protected:
    static constexpr const char* bundleID = "com.example.app";

    // Declaration order matters here: members are built top to bottom, so the folder exists before
    // the variables name it, and the settings before they are passed to standardDefaults.
    // Destruction runs the other way.
    TempDir dir;
    ScopedEnv home{"HOME", (dir / "home").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", nullptr};
    fs::path defaultsFile = dir / "config/Tolvane/defaults.json";
    std::shared_ptr<UserDefaults> defaults = UserDefaults::file(defaultsFile);
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::vector<std::string> lines;

    // Stores two settings so that a reset has something to clear. The echo is set last, so the
    // tests' line counts start after these writes.
    void SetUp() override {
        defaults->set("mcpPort", 5000);
        defaults->set("hiddenSimulators", nlohmann::json::array({"A1"}));
        Log::setEcho([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        // The echo captures this fixture, so it must be dropped before the fixture is destroyed.
        Log::setEcho({});
    }

    // The order is part of the expectation, since the plan's vector is compared element by
    // element.
    std::vector<fs::path> expectedLocations() const {
        return {dir / "data/Tolvane",
                dir / "data/com.example.app",
                dir / "cache/Tolvane",
                dir / "cache/com.example.app",
                dir / "data/HTTPStorages/com.example.app",
                dir / "data/HTTPStorages/com.example.app.binarycookies",
                dir / "data/Saved Application State/com.example.app.savedState"};
    }

    // Every location filled: folders with content, files where the name says so.
    void fillEveryLocation() {
        for (const auto& location : expectedLocations()) {
            // Only the last dot counts: "com.example.app.binarycookies" becomes a file, while
            // "com.example.app", whose extension is ".app", becomes a folder.
            if (location.extension() == ".binarycookies") {
                fs::create_directories(location.parent_path());
                testing::writeFile(location, "cookies");
            } else {
                fs::create_directories(location / "inner/deeper");
                testing::writeFile(location / "inner/deeper/file", "x");
                testing::writeFile(location / "top", "y");
            }
        }
    }

    // Asks the object the fixture holds and also one obtained again from the path.
    bool storedSettingsGone() const {
        return defaults->keys().empty() && UserDefaults::file(defaultsFile)->keys().empty();
    }
};

TEST_F(FactoryResetTest, PlanNamesTheAppsOwnFoldersInRemovalOrder) {
    const auto plan = FactoryReset::current(bundleID);
    EXPECT_EQ(plan.defaultsDomain, bundleID);
    EXPECT_EQ(plan.locations, expectedLocations());
    // The first is the folder of the endpoint file at its standard place.
    EXPECT_EQ(plan.locations.front(), MCPEndpointFile::url().parent_path());
    // The stand-in's simulators are the developer tools' own, not the app's:
    // a reset leaves them.
    ScopedEnv noSimHome{"TOLVANE_SIM_HOME", nullptr};
    const auto simulators = tolvane::priv::virtualSimulatorHome();
    for (const auto& location : plan.locations) {
        // Compares path components, not characters. The location's end is reached only when all
        // its parts lead the simulators' path: "/t/data/Tolvane" would contain "/t/data/Tolvane/x"
        // but not "/t/data/TolvaneOther".
        const auto inside = std::mismatch(location.begin(), location.end(), simulators.begin(), simulators.end());
        EXPECT_NE(inside.first, location.end()) << simulators << " lies in " << location;
    }

    // An identifier that is no plain name must not make the plan reach the
    // data or cache folder itself, or beyond it.
    for (const std::string unsafe : {"", ".", "..", "../..", "com.example/app"}) {
        const auto reduced = FactoryReset::current(unsafe);
        EXPECT_EQ(reduced.locations, (std::vector<fs::path>{dir / "data/Tolvane", dir / "cache/Tolvane"}))
            << unsafe;
    }
}

TEST_F(FactoryResetTest, RemovesEveryLocationAndTheSettingsButNeverWhatLinksPointAt) {
    fillEveryLocation();
    // Links inside the app's folder to things outside it, and a location
    // that is itself a link.
    fs::create_directories(dir / "outside/folder");
    testing::writeFile(dir / "outside/folder/keep", "keep");
    testing::writeFile(dir / "outside/file", "keep");
    fs::create_directory_symlink(dir / "outside/folder", dir / "data/Tolvane/inner/to-folder");
    fs::create_symlink(dir / "outside/file", dir / "data/Tolvane/to-file");
    // The name must be free first, as creating a link fails where something already exists.
    fs::remove_all(dir / "cache/com.example.app");
    fs::create_directory_symlink(dir / "outside/folder", dir / "cache/com.example.app");
    // Neighbours that belong to others, and the app's logs, stay.
    testing::writeFile(dir / "data/Other/file", "other");
    // Shares its first letters with a location, so removal by name prefix would be caught.
    testing::writeFile(dir / "cache/TolvaneOther/file", "other");
    testing::writeFile(dir / "home/.local/state/Tolvane/Tolvane.log", "log");

    EXPECT_EQ(FactoryReset::current(bundleID).run(), std::vector<fs::path>{});

    // symlink_status doesn't follow links, so a link left behind counts as present even if its
    // target is gone.
    for (const auto& location : expectedLocations())
        EXPECT_FALSE(fs::exists(fs::symlink_status(location))) << location;
    EXPECT_EQ(testing::readFile(dir / "outside/folder/keep"), "keep");
    EXPECT_EQ(testing::readFile(dir / "outside/file"), "keep");
    EXPECT_TRUE(fs::exists(dir / "data/Other/file"));
    EXPECT_TRUE(fs::exists(dir / "cache/TolvaneOther/file"));
    EXPECT_TRUE(fs::exists(dir / "home/.local/state/Tolvane/Tolvane.log"));
    EXPECT_TRUE(storedSettingsGone());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(endsWith(lines[0], " I Factory Reset done")) << lines[0];
}

// Locations that don't exist are not failures: the returned list stays empty and the closing line
// carries no count.
TEST_F(FactoryResetTest, WithNothingOnDiskItStillClearsTheSettings) {
    EXPECT_EQ(FactoryReset::current(bundleID).run(), std::vector<fs::path>{});
    EXPECT_TRUE(storedSettingsGone());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(endsWith(lines[0], " I Factory Reset done")) << lines[0];
}

TEST_F(FactoryResetTest, ALocationThatCannotGoIsReportedAndTheOthersStillGo) {
    fillEveryLocation();
    const auto stuck = dir / "data/Tolvane";
    // The held file keeps "deeper", "inner" and the location itself from going, while "top",
    // beside "inner", can still be removed.
    Unremovable lock(stuck / "inner/deeper/file");
    if (!lock.held()) GTEST_SKIP() << "this file system cannot make a file immutable";

    // The result names the planned location, not the file inside it that got stuck.
    EXPECT_EQ(FactoryReset::current(bundleID).run(), std::vector<fs::path>{stuck});

    for (const auto& location : expectedLocations()) {
        if (location == stuck) continue;
        EXPECT_FALSE(fs::exists(fs::symlink_status(location))) << location;
    }
    // What could go inside it went.
    EXPECT_FALSE(fs::exists(stuck / "top"));
    EXPECT_TRUE(storedSettingsGone());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" E Factory Reset could not remove " + stuck.string() + ": "), std::string::npos)
        << lines[0];
    // The error line also tells which file inside the location was in the way.
    EXPECT_NE(lines[0].find("inner/deeper/file"), std::string::npos) << lines[0];
    EXPECT_TRUE(endsWith(lines[1], " I Factory Reset done, 1 location(s) left")) << lines[1];
}

}  // namespace
}  // namespace tolvane
