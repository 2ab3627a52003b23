// Bringing a running copy forward over the bus: the copy meant is asked
// (its name's owner is that process), to come to the front or to show its
// main window (the action a second launch asks for), a name held by
// another process or by no one is not, and nothing is asked then.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "Deadlines.h"
#include "platform/ApplicationActivation.h"
#include "support/PrivateBusDaemon.h"
#include "support/TestSupport.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// What the application was asked: "Activate", or the action it was asked
// to take.
std::vector<std::string> asked;

int onActivate(sd_bus_message* m, void*, sd_bus_error*) {
    asked.push_back("Activate");
    return sd_bus_reply_method_return(m, "");
}

int onActivateAction(sd_bus_message* m, void*, sd_bus_error*) {
    const char* action = nullptr;
    if (sd_bus_message_read(m, "s", &action) < 0 || !action) return -EINVAL;
    asked.push_back(action);
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable applicationVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Activate", "a{sv}", "", onActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ActivateAction", "sava{sv}", "", onActivateAction, SD_BUS_VTABLE_UNPRIVILEGED),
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
    struct Request {
        const char* name;
        bool (*ask)(std::int32_t, const std::string&);
        const char* heard;
    };
    const Request requests[] = {{"to come to the front", activateApplication, "Activate"},
                                {"to show its main window", showMainWindowOf, "show-main-window"}};
    const auto ask = [&](const Request& request, std::int32_t pid) {
        asked.clear();
        return answeredWhileRunning(app.get(), aside([&] { return request.ask(pid, bus.address()); }));
    };

    // Nobody holds the name yet.
    for (const auto& request : requests) {
        EXPECT_FALSE(ask(request, ::getpid())) << request.name;
        EXPECT_TRUE(asked.empty()) << request.name;
    }

    ASSERT_GE(sd_bus_request_name(app.get(), applicationActivation::busName, 0), 0);
    struct Case {
        const char* who;
        std::int32_t pid;
        bool asked;
    };
    for (const auto& request : requests)
        for (const auto& c : {Case{"the copy meant", ::getpid(), true}, Case{"another process", ::getppid(), false},
                              Case{"no process", 0, false}}) {
            SCOPED_TRACE(std::string(request.name) + ", " + c.who);
            EXPECT_EQ(ask(request, c.pid), c.asked);
            EXPECT_EQ(asked, c.asked ? std::vector<std::string>{request.heard} : std::vector<std::string>{});
        }
    sd_bus_slot_unref(object);
}
