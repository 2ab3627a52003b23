// The common start of every device task, against the virtual iPhone on its
// usbmuxd socket: the request read, the way to the device, the op table,
// the retry over links, and cancelling.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CoreDeviceRoute.h"
#include "DeviceTaskRun.h"
#include "FileLinks.h"
#include "FileOperations.h"
#include "MacStandIns.h"
#include "RunAwaitable.h"
#include "StepFailure.h"
#include "TestSupport.h"
#include "screens/Screens.h"

namespace tolvane::bridge {
namespace {

using Json = nlohmann::json;
using tolvane::bridge::testing::DeviceTaskPhone;
using tolvane::bridge::testing::DeviceTaskRun;

// A usbmuxd socket that answers nobody: it only shows whether anyone came.
class SilentUsbmuxd {
public:
    SilentUsbmuxd() : path_((folder_.path() / "usbmuxd").string()) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
    }
    ~SilentUsbmuxd() { ::close(fd_); }
    const std::string& path() const { return path_; }
    // Takes one waiting connection and closes it; false when none waits.
    bool dropOne() const {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return false;
        ::close(connection);
        return true;
    }

private:
    tolvane::testing::TempDir folder_;
    std::string path_;
    int fd_ = -1;
};

TEST(DeviceTaskRunner, ARequestThatIsNotJsonFailsBeforeUsbmuxdIsAsked) {
    SilentUsbmuxd usbmuxd;
    tolvane::testing::ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.path());
    for (const char* request : {"not json", "{\"op\":", ""}) {
        SCOPED_TRACE(request);
        DeviceTaskRun task("00008150-2FD40ACFBA0FEEC6", std::string(request));
        EXPECT_EQ(task.error().rfind("bad request: [json.exception.parse_error", 0), 0u) << task.error();
        EXPECT_TRUE(task.events().size() == 1);
    }
    EXPECT_FALSE(usbmuxd.dropOne()) << "a request that isn't JSON reached usbmuxd";

    // The same socket does see a request that parses, whose task then
    // fails with usbmuxd's broken answer.
    DeviceTaskRun parsed("00008150-2FD40ACFBA0FEEC6", Json{{"op", "vitals"}, {"transport", 1}});
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return usbmuxd.dropOne(); }, std::chrono::seconds(30)));
    EXPECT_EQ(parsed.error().rfind("usbmuxd: ", 0), 0u) << parsed.error();
}

// Before the op is even looked at, the device must be reachable: an
// unknown op on a plugged-in phone is refused by name, the same request to
// an unplugged one ends with the way's text. CoreDevice, asked when usbmuxd
// has no link, doesn't know the phone either, which leaves usbmuxd's text.
TEST(DeviceTaskRunner, TheWayComesBeforeTheOp) {
    tolvane::testing::MacStandIns mac;
    DeviceTaskPhone phone;
    struct Case {
        std::string request;
        std::string plugged;
        std::string unplugged;
    };
    const Case cases[] = {
        {R"({})", "unknown request ''", "device is not connected"},
        {R"({"op":5,"transport":1})", "unknown request ''", "device is not connected"},
        {R"([1,2])", "unknown request ''", "device is not connected"},
        {R"({"op":"App_Icons","transport":0})", "unknown request 'App_Icons'", "device is not connected"},
        {R"({"op":"vitals ","transport":2.5})", "unknown request 'vitals '", "device is not connected"},
        {R"({"op":"crash","transport":-1})", "unknown request 'crash'", "device is not connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        DeviceTaskRun task(phone.udid(), c.request);
        EXPECT_EQ(task.error(), c.plugged);
    }
    // Transport 2 leaves out the phone's only link, USB.
    DeviceTaskRun wifiOnly(phone.udid(), Json{{"op", "app_icons"}, {"transport", 2}});
    EXPECT_EQ(wifiOnly.error(), "device is not connected");

    ASSERT_EQ(phone.phone.control("detach"), "ok");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        DeviceTaskRun task(phone.udid(), c.request);
        EXPECT_EQ(task.error(), c.unplugged);
    }
}

// USB only: no usbmuxd link ends the task at once, without asking
// CoreDevice; any other transport asks it.
TEST(DeviceTaskRunner, UsbOnlyNeverAsksCoreDevice) {
    tolvane::testing::TempDir folder;
    SilentUsbmuxd nobody;
    const std::string asked = (folder.path() / "asked").string();
    const std::string xcrun = tolvane::testing::writeScript(folder, "xcrun", "echo \"$@\" >> '" + asked + "'\nexit 1");
    tolvane::testing::ScopedXcrun tool(xcrun);
    tolvane::testing::TempDir empty;
    tolvane::testing::ScopedEnv address("USBMUXD_SOCKET_ADDRESS", (empty.path() / "none").string());

    // usbmuxd out of reach has no device to offer.
    DeviceTaskRun usb("00008150-2FD40ACFBA0FEEC6", Json{{"op", "app_icons"}, {"transport", 1}});
    EXPECT_EQ(usb.error(), "device is not connected");
    EXPECT_FALSE(std::filesystem::exists(asked));

    DeviceTaskRun any("00008150-2FD40ACFBA0FEEC6", Json{{"op", "app_icons"}, {"transport", 0}});
    // CoreDevice without devicectl is no way at all: usbmuxd's text stands alone.
    EXPECT_EQ(any.error(), "device is not connected");
    EXPECT_TRUE(std::filesystem::exists(asked));
}

TEST(DeviceTaskRunner, ACoreDeviceFailureJoinsUsbmuxdsText) {
    struct Case {
        std::int64_t code;
        std::string text;
    };
    const Case cases[] = {
        {coredevice::noWay, "device is not connected"},
        {coredevice::wayFailed, "device is not connected; CoreDevice: the tunnel broke"},
        {coredevice::watchOrTvWayFailed, "device is not connected; CoreDevice: the tunnel broke"},
        {TB_FAILURE_OTHER, "device is not connected; CoreDevice: the tunnel broke"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files::wayFailure("device is not connected", StepFailure("the tunnel broke", c.code)), c.text)
            << c.code;
}

// withLink moves on after a failure that means the link broke, never after
// another, and never past the last link.
TEST(DeviceTaskRunner, OnlyABrokenLinkIsTriedAgainOnTheNext) {
    files::Way way{files::Way::Usbmuxd{{
        quellink::UsbmuxdProvider(quellink::UsbmuxdAddr::fromEnvVar(), 1, "UDID", 1, files::filesLabel),
        quellink::UsbmuxdProvider(quellink::UsbmuxdAddr::fromEnvVar(), 2, "UDID", 2, files::filesLabel),
    }}};
    const files::Links links = way.links();
    ASSERT_EQ(links.size(), 2u);

    struct Case {
        std::vector<std::string> failures;  // per link, "" for a success
        std::size_t tries;
        std::string outcome;  // the failure that ends the attempt; "" for the success
    };
    const Case cases[] = {
        {{"Socket(Os { code: 32, kind: BrokenPipe })", ""}, 2, ""},
        {{"springboardservices: Socket(Kind(UnexpectedEof))", ""}, 2, ""},
        {{"house_arrest: NotConnected", ""}, 2, ""},
        {{"the pipe is Broken", "Broken again"}, 2, "Broken again"},
        {{"the device is locked", ""}, 1, "the device is locked"},
        {{"a socket closed", ""}, 1, "a socket closed"},  // the words are matched case by case
        {{"", "never asked"}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures.front());
        std::vector<const files::Link*> tried;
        std::string outcome;
        try {
            files::Reply reply = tolvane::testing::runAwaitable(files::withLink(
                links, [&](const files::Link& link) -> quellink::Awaitable<files::Reply> {
                    tried.push_back(&link);
                    const std::string& failure = c.failures[tried.size() - 1];
                    if (!failure.empty()) throw files::TaskFailure(failure);
                    co_return files::Reply{Json{{"link", tried.size()}}, {}};
                }));
            EXPECT_EQ(reply.value["link"], tried.size());
        } catch (const files::TaskFailure& failure) {
            outcome = failure.what();
        }
        ASSERT_EQ(tried.size(), c.tries);
        for (std::size_t i = 0; i < tried.size(); ++i) EXPECT_EQ(tried[i], &links[i]);
        EXPECT_EQ(outcome, c.outcome);
    }
    // The way's links stand for its providers, in order.
    auto& providers = std::get<files::Way::Usbmuxd>(way.via).providers;
    EXPECT_EQ(links[0].usbmuxd()->provider, &providers[0]);
    EXPECT_EQ(links[1].usbmuxd()->provider, &providers[1]);
    EXPECT_EQ(links[0].tunnel(), nullptr);
}

TEST(DeviceTaskRunner, TheOpTableNamesEachOperationOnce) {
    std::vector<std::string> names;
    for (const auto& entry : files::operations()) names.emplace_back(entry.op);
    const std::vector<std::string> expected{"crash_list",         "crash_pull",        "crash_delete", "container_list",
                                            "container_pull",     "container_push",    "container_download",
                                            "container_replace",  "syslog",            "vitals",       "app_icons"};
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              std::set<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(names.size(), expected.size());
}

TEST(DeviceTaskRunner, LockdownFailuresAndFileKindsReadAsTheirTexts) {
    using quellink::QuellinkError;
    EXPECT_EQ(files::lockdownError(QuellinkError(QuellinkError::Kind::DeviceLocked)), "the device is locked");
    EXPECT_EQ(files::lockdownError(QuellinkError(QuellinkError::Kind::UnknownErrorType, "PasswordProtected")),
              "the device is locked");
    EXPECT_EQ(files::lockdownError(QuellinkError(QuellinkError::Kind::InvalidHostID)),
              "the device doesn't trust this computer");
    for (const char* text : {"UserDeniedPairing", "PairingDialogResponsePending"})
        EXPECT_EQ(files::lockdownError(QuellinkError(QuellinkError::Kind::UnknownErrorType, text)),
                  "the device doesn't trust this computer")
            << text;
    EXPECT_EQ(files::lockdownError(QuellinkError(QuellinkError::Kind::UnknownErrorType, "SetProhibited")),
              "UnknownErrorType(\"SetProhibited\")");
    EXPECT_EQ(files::lockdownError(QuellinkError(QuellinkError::Kind::DeveloperModeNotEnabled)),
              "DeveloperModeNotEnabled");
    EXPECT_EQ(files::lockdownError(QuellinkError(QuellinkError::Kind::ServiceNotFound)), "ServiceNotFound");

    const std::pair<const char*, const char*> kinds[] = {
        {"S_IFDIR", "directory"}, {"S_IFREG", "file"},         {"S_IFLNK", "link"},
        {"S_IFIFO", "special file"}, {"", "special file"}, {"s_ifdir", "special file"},
    };
    for (const auto& [ifmt, word] : kinds) EXPECT_EQ(files::kindName(ifmt), word) << ifmt;

    const Json request{{"name", "x"}, {"empty", ""}, {"number", 5}, {"null", nullptr}};
    EXPECT_EQ(files::requiredString(request, "name"), "x");
    EXPECT_EQ(files::requiredString(request, "empty"), "");
    for (const char* key : {"number", "null", "absent"}) {
        try {
            files::requiredString(request, key);
            ADD_FAILURE() << key;
        } catch (const files::TaskFailure& failure) {
            EXPECT_EQ(failure.what(), "missing '" + std::string(key) + "'");
        }
    }
}

// A cancel stops the task at its next check: here between two icons, the
// device holding its first answer until the cancel is in.
TEST(DeviceTaskRunner, ACancelEndsTheTaskWithCancelledAndOnlyOnce) {
    DeviceTaskPhone phone;
    tolvane::testing::TempDir folder;
    ASSERT_EQ(phone.phone.control("springboard-hold on"), "ok");
    DeviceTaskRun task(phone.udid(), Json{{"op", "app_icons"},
                                          {"directory", folder.path().string()},
                                          {"bundle_ids", {screens::testAppBundleID, screens::settingsAppBundleID}}});
    ASSERT_TRUE(tolvane::testing::waitUntil(
        [&] { return Json::parse(phone.phone.control("springboard").substr(3))["waiting"] == 1; },
        std::chrono::seconds(30)));
    EXPECT_EQ(task.cancel(), 1);
    ASSERT_EQ(phone.phone.control("springboard-hold off"), "ok");
    EXPECT_EQ(task.error(), "cancelled");
    EXPECT_EQ(task.events().size(), 1u);
    // Gone from the running tasks: a second cancel finds nothing.
    EXPECT_EQ(task.cancel(), 0);
    // What was written before the cancel stays.
    EXPECT_TRUE(std::filesystem::exists(folder.path() / (std::string(screens::testAppBundleID) + ".png")));
    EXPECT_EQ(Json::parse(phone.phone.control("springboard").substr(3))["asked"],
              Json::array({screens::testAppBundleID}));
}

// Tasks share nothing but the running table: two on one phone are both
// under way at once, each on its own connection, and each ends on its own.
TEST(DeviceTaskRunner, TwoTasksOfOneDeviceRunSideBySide) {
    DeviceTaskPhone phone;
    tolvane::testing::TempDir first, second;
    ASSERT_EQ(phone.phone.control("springboard-hold on"), "ok");
    auto iconsInto = [](const tolvane::testing::TempDir& folder) {
        return Json{{"op", "app_icons"},
                    {"directory", folder.path().string()},
                    {"bundle_ids", {screens::testAppBundleID}}};
    };
    DeviceTaskRun one(phone.udid(), iconsInto(first));
    DeviceTaskRun two(phone.udid(), iconsInto(second));
    const bool bothWaiting = tolvane::testing::waitUntil(
        [&] { return Json::parse(phone.phone.control("springboard").substr(3))["waiting"] == 2; },
        std::chrono::seconds(30));
    ASSERT_EQ(phone.phone.control("springboard-hold off"), "ok");
    EXPECT_TRUE(bothWaiting);
    for (auto* task : {&one, &two}) EXPECT_EQ(task->reply()["icons"].size(), 1u);
    EXPECT_EQ(Json::parse(phone.phone.control("springboard").substr(3))["connections"], 2);
    EXPECT_TRUE(std::filesystem::exists(first.path() / (std::string(screens::testAppBundleID) + ".png")));
    EXPECT_TRUE(std::filesystem::exists(second.path() / (std::string(screens::testAppBundleID) + ".png")));
}

}  // namespace
}  // namespace tolvane::bridge
