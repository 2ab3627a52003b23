// Showing files in the desktop's file manager: ShowItems on the session bus
// to whoever serves org.freedesktop.FileManager1 (played here on a private
// bus), and xdg-open on the folder when nobody does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "support/PrivateBusDaemon.h"
#include "support/TestSupport.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::PrivateBusDaemon;
using tolvane::testing::TempDir;
using tolvane::testing::waitUntil;

namespace {

// The file manager's bus side: it records the URIs of every ShowItems call.
struct FakeFileManager {
    std::vector<std::vector<std::string>> shown;
    std::vector<std::string> startupIDs;
    sd_bus_slot* object = nullptr;

    static int onShowItems(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeFileManager*>(data);
        std::vector<std::string> uris;
        if (sd_bus_message_enter_container(m, 'a', "s") < 0) return -EINVAL;
        const char* uri = nullptr;
        while (sd_bus_message_read(m, "s", &uri) > 0) uris.push_back(uri);
        sd_bus_message_exit_container(m);
        const char* startup = nullptr;
        if (sd_bus_message_read(m, "s", &startup) < 0) return -EINVAL;
        self->shown.push_back(uris);
        self->startupIDs.push_back(startup);
        return sd_bus_reply_method_return(m, "");
    }
};

const sd_bus_vtable fakeFileManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ShowItems", "ass", "", FakeFileManager::onShowItems, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

struct FileManagerFixture : ::testing::Test {
    TempDir dir;
    PrivateBusDaemon bus;

    void SetUp() override {
        if (!PrivateBusDaemon::available()) GTEST_SKIP() << "no dbus-daemon";
        ASSERT_TRUE(bus.start(dir.path()));
    }

    // An opener that notes the argument it was given and ends with `status`.
    std::filesystem::path opener(int status) {
        const auto script = dir / ("opener-" + std::to_string(status));
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (dir / "opened").string()
                              << "'\nexit " << status << "\n";
        ::chmod(script.c_str(), 0755);
        return script;
    }
    std::string opened() const {
        std::ifstream file(dir / "opened");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // Runs showItems on a thread of its own while `service` (if any) is
    // served here.
    FileManager::Outcome show(const std::vector<std::filesystem::path>& items, const FileManager::Desktop& desktop,
                              sd_bus* service = nullptr) {
        auto running = tolvane::testing::aside([&] { return FileManager::showItems(items, desktop); });
        return tolvane::testing::answeredWhileRunning(service, running);
    }
};

}  // namespace

TEST_F(FileManagerFixture, TheFileManagerOnTheBusShowsTheItemsAsFileURIs) {
    auto service = bus.connect();
    FakeFileManager fake;
    ASSERT_GE(sd_bus_add_object_vtable(service.get(), &fake.object, FileManager::objectPath, FileManager::serviceName,
                                       fakeFileManagerVtable, &fake),
              0);
    ASSERT_GE(sd_bus_request_name(service.get(), FileManager::serviceName, 0), 0);

    const std::filesystem::path movie = "/home/me/Videos/Tolvane/Test Phone 2026-12-28 at 10.00.00.mp4";
    const auto outcome = show({movie, "/tmp/ä#1.mov"}, {bus.address(), opener(0)}, service.get());
    EXPECT_EQ(outcome.shown, FileManager::Shown::fileManager) << outcome.reason;
    ASSERT_EQ(fake.shown.size(), 1u);
    EXPECT_EQ(fake.shown[0], (std::vector<std::string>{
                                 "file:///home/me/Videos/Tolvane/Test%20Phone%202026-12-28%20at%2010.00.00.mp4",
                                 "file:///tmp/%C3%A4%231.mov"}));
    EXPECT_EQ(fake.startupIDs[0], "");
    // The folder isn't opened as well.
    EXPECT_EQ(opened(), "");
    sd_bus_slot_unref(fake.object);
}

TEST_F(FileManagerFixture, WithoutAFileManagerTheFolderOpens) {
    struct Case {
        const char* what;
        std::string busAddress;
        int openerStatus;
        FileManager::Shown shown;
    };
    const std::vector<Case> cases = {
        {"a bus nobody serves it on", bus.address(), 0, FileManager::Shown::folderOpened},
        {"no bus at all", "unix:path=" + (dir / "no-bus").string(), 0, FileManager::Shown::folderOpened},
        {"an opener that fails", bus.address(), 3, FileManager::Shown::nothing},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir / "opened");
        const auto outcome = show({"/home/me/Videos/Tolvane/take.mp4"}, {c.busAddress, opener(c.openerStatus)});
        EXPECT_EQ(outcome.shown, c.shown) << c.what;
        EXPECT_FALSE(outcome.reason.empty()) << c.what;
        EXPECT_EQ(opened(), "/home/me/Videos/Tolvane\n") << c.what;
    }
    // An opener that isn't there shows nothing and says so.
    const auto missing = show({"/tmp/take.mp4"}, {bus.address(), dir / "no-opener"});
    EXPECT_EQ(missing.shown, FileManager::Shown::nothing);
    EXPECT_NE(missing.reason.find("xdg-open"), std::string::npos) << missing.reason;
    EXPECT_EQ(FileManager::showItems({}, {bus.address(), opener(0)}).shown, FileManager::Shown::nothing);
}
