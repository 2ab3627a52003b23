// The session bus as every bus user of ours finds it: the one
// DBUS_SESSION_BUS_ADDRESS names, else, with the variable unset, the one in
// XDG_RUNTIME_DIR; a session with neither has none, and the file manager's
// and the notifications' refusals say so in their own words.
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "Deadlines.h"
#include "platform/BusConnection.h"
#include "platform/FileManager.h"
#include "platform/FreedesktopNotifications.h"
#include "support/PrivateBusDaemon.h"
#include "support/TestSupport.h"

using namespace tolvane;
using tolvane::testing::PrivateBusDaemon;
using tolvane::testing::ScopedSessionBus;
using tolvane::testing::TempDir;
using tolvane::testing::waitUntil;

namespace {

// The error the notifications give a request for permission: what they say
// of the bus they couldn't use.
std::string notificationsRefusal() {
    std::mutex mutex;
    std::optional<std::pair<bool, std::string>> answer;
    {
        FreedesktopNotifications notifications([](const std::string&) {});
        notifications.requestAuthorization([&](bool granted, const std::string& error) {
            std::lock_guard lock(mutex);
            answer.emplace(granted, error);
        });
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(mutex);
            return answer.has_value();
        })) << "no answer to the request for permission";
    }
    std::lock_guard lock(mutex);
    return answer ? answer->second : "";
}

}  // namespace

TEST(BusConnection, TheSessionBusIsTheNamedOneElseTheRuntimeFoldersAndWithNeitherEveryUserSaysThereIsNone) {
    if (!PrivateBusDaemon::available()) GTEST_SKIP() << "no dbus-daemon";
    TempDir runtime;
    TempDir empty;
    PrivateBusDaemon bus;
    ASSERT_TRUE(bus.start(runtime.path()));  // its socket is <folder>/bus, as a session's is
    const std::string noBusHere = "unix:path=" + (empty.path() / "bus").string();
    struct Case {
        const char* what;
        std::optional<std::string> named;    // DBUS_SESSION_BUS_ADDRESS; none: unset
        std::optional<std::string> runtime;  // XDG_RUNTIME_DIR; none: unset
        bool found;
    };
    const Case cases[] = {
        {"named", bus.address(), std::nullopt, true},
        {"named, with another runtime folder's bus", bus.address(), empty.path().string(), true},
        {"unset: the runtime folder's", std::nullopt, runtime.path().string(), true},
        {"unset, with no bus in the runtime folder", std::nullopt, empty.path().string(), false},
        {"unset, and no runtime folder", std::nullopt, std::nullopt, false},
        {"empty, with a bus in the runtime folder", "", runtime.path().string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedSessionBus environment(c.named, c.runtime);
        sd_bus* session = nullptr;
        const int result = connectBus(&session, "");
        const char* unique = nullptr;
        if (c.found) {
            ASSERT_GE(result, 0);
            // The private daemon answers: the connection has a name on it.
            EXPECT_GE(sd_bus_get_unique_name(session, &unique), 0);
        } else {
            EXPECT_EQ(result, noSessionBus);
            EXPECT_EQ(session, nullptr);
        }
        if (session) sd_bus_flush_close_unref(session);

        // An address of the caller's own is used whatever the session has.
        sd_bus* own = nullptr;
        const int ownResult = connectBus(&own, noBusHere);
        EXPECT_LT(ownResult, 0);
        EXPECT_NE(ownResult, noSessionBus);
        if (own) sd_bus_flush_close_unref(own);

        const auto shown =
            FileManager::showItems({empty.path() / "movie.mp4"}, {"", "/nonexistent/xdg-open"});
        const auto refusal = notificationsRefusal();
        if (c.found) {
            EXPECT_EQ(shown.reason.find("no session bus"), std::string::npos) << shown.reason;
            EXPECT_EQ(refusal.find("no session bus"), std::string::npos) << refusal;
        } else {
            EXPECT_TRUE(shown.reason.starts_with("no file manager answered (no session bus) and xdg-open "))
                << shown.reason;
            EXPECT_EQ(refusal, "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
        }
    }
}
