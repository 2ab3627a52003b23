// Whether the desktop asks for less motion, as its settings portal (played
// here on a private bus) says: the interface's "enable-animations" off
// reduces motion, on or unknown doesn't, in either form a portal answers.
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/DesktopMotion.h"
#include "support/PrivateBusDaemon.h"
#include "support/TestSupport.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::PrivateBusDaemon;
using tolvane::testing::TempDir;
using tolvane::testing::waitUntil;

namespace {

// The portal's Settings interface, holding one setting.
struct FakeSettingsPortal {
    std::optional<bool> animations;  // none: the portal has no such setting
    bool nested = true;              // the answer's value inside a second variant, as Read gives it
    std::vector<std::string> asked;  // "namespace key" of every Read

    static int onRead(sd_bus_message* m, void* data, sd_bus_error* error) {
        auto* self = static_cast<FakeSettingsPortal*>(data);
        const char* space = nullptr;
        const char* key = nullptr;
        if (sd_bus_message_read(m, "ss", &space, &key) < 0) return -EINVAL;
        self->asked.push_back(std::string(space) + " " + key);
        if (!self->animations || std::string(space) != DesktopMotion::interfaceNamespace ||
            std::string(key) != DesktopMotion::animationsKey)
            return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound",
                                    "Requested setting not found");
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        const int on = *self->animations ? 1 : 0;
        if (r >= 0 && self->nested) r = sd_bus_message_append(reply, "v", "v", "b", on);
        if (r >= 0 && !self->nested) r = sd_bus_message_append(reply, "v", "b", on);
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }
};

const sd_bus_vtable fakePortalVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Read", "ss", "v", FakeSettingsPortal::onRead, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

struct DesktopMotionFixture : ::testing::Test {
    TempDir dir;
    PrivateBusDaemon bus;

    void SetUp() override {
        if (!PrivateBusDaemon::available()) GTEST_SKIP() << "no dbus-daemon";
        ASSERT_TRUE(bus.start(dir.path()));
    }

    // Asks on a thread of its own while `service` (if any) is served here.
    std::optional<bool> ask(sd_bus* service) {
        auto running =
            tolvane::testing::aside([&] { return DesktopMotion::animationsEnabled(bus.address()); });
        return tolvane::testing::answeredWhileRunning(service, running);
    }
};

}  // namespace

TEST_F(DesktopMotionFixture, ThePortalsAnimationSettingSaysWhetherMotionIsOn) {
    struct Case {
        std::optional<bool> animations;
        bool nested;
        std::optional<bool> expected;
    };
    const std::vector<Case> cases{
        {false, true, false},
        {true, true, true},
        {false, false, false},
        {true, false, true},
        {std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.animations ? (*c.animations ? "on" : "off") : "absent") +
                     (c.nested ? " nested" : " plain"));
        auto service = bus.connect();
        FakeSettingsPortal portal{c.animations, c.nested, {}};
        sd_bus_slot* object = nullptr;
        ASSERT_GE(sd_bus_add_object_vtable(service.get(), &object, DesktopMotion::portalPath,
                                           DesktopMotion::settingsInterface, fakePortalVtable, &portal),
                  0);
        ASSERT_GE(sd_bus_request_name(service.get(), DesktopMotion::portalService, 0), 0);
        EXPECT_EQ(ask(service.get()), c.expected);
        EXPECT_EQ(portal.asked, (std::vector<std::string>{"org.gnome.desktop.interface enable-animations"}));
        sd_bus_slot_unref(object);
        sd_bus_release_name(service.get(), DesktopMotion::portalService);
    }
}

TEST_F(DesktopMotionFixture, WithoutAPortalOrABusNothingIsKnown) {
    EXPECT_EQ(ask(nullptr), std::nullopt);
    EXPECT_EQ(DesktopMotion::animationsEnabled("unix:path=" + (dir / "nobody").string()), std::nullopt);
}

// The desktop's own answer, asked on the session bus: a bus without the
// portal leaves motion on, animations off reduce it (asked again once the
// last answer is a second old).
TEST_F(DesktopMotionFixture, TheSessionBusesPortalDecidesWhetherMotionIsReduced) {
    tolvane::testing::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    EXPECT_FALSE(DesktopMotion::reducesMotion());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    auto service = bus.connect();
    FakeSettingsPortal portal{false, true, {}};
    sd_bus_slot* object = nullptr;
    ASSERT_GE(sd_bus_add_object_vtable(service.get(), &object, DesktopMotion::portalPath,
                                       DesktopMotion::settingsInterface, fakePortalVtable, &portal),
              0);
    ASSERT_GE(sd_bus_request_name(service.get(), DesktopMotion::portalService, 0), 0);
    auto running = tolvane::testing::aside([] { return DesktopMotion::reducesMotion(); });
    EXPECT_TRUE(tolvane::testing::answeredWhileRunning(service.get(), running));
    EXPECT_EQ(portal.asked.size(), 1u);
    sd_bus_slot_unref(object);
}
