// Bringing a running copy forward over the bus: the copy meant is asked
// (its name's owner is that process), a name held by another process or by
// no one is not, and nothing is asked then.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>

#include "Deadlines.h"
#include "platform/ApplicationActivation.h"
#include "support/PrivateBusDaemon.h"
#include "support/TestSupport.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

int activations = 0;

int onActivate(sd_bus_message* m, void*, sd_bus_error*) {
    ++activations;
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable applicationVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Activate", "a{sv}", "", onActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

TEST(ApplicationActivation, OnlyTheCopyThatHoldsTheNameIsAskedToComeForward) {
    if (!PrivateBusDaemon::available()) GTEST_SKIP() << "no dbus-daemon";
    TempDir dir;
    PrivateBusDaemon bus;
    ASSERT_TRUE(bus.start(dir.path()));
    auto app = bus.connect();
    sd_bus_slot* object = nullptr;
    ASSERT_GE(sd_bus_add_object_vtable(app.get(), &object, applicationActivation::objectPath,
                                       applicationActivation::interface, applicationVtable, nullptr),
              0);
    const auto ask = [&](std::int32_t pid) {
        activations = 0;
        return answeredWhileRunning(app.get(), aside([&] { return activateApplication(pid, bus.address()); }));
    };

    // Nobody holds the name yet.
    EXPECT_FALSE(ask(::getpid()));
    EXPECT_EQ(activations, 0);

    ASSERT_GE(sd_bus_request_name(app.get(), applicationActivation::busName, 0), 0);
    struct Case {
        const char* who;
        std::int32_t pid;
        bool asked;
    };
    for (const auto& c : {Case{"the copy meant", ::getpid(), true}, Case{"another process", ::getppid(), false},
                          Case{"no process", 0, false}}) {
        SCOPED_TRACE(c.who);
        EXPECT_EQ(ask(c.pid), c.asked);
        EXPECT_EQ(activations, c.asked ? 1 : 0);
    }
    sd_bus_slot_unref(object);
}
