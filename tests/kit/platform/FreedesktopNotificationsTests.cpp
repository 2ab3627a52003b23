#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Clock.h"
#include "platform/FreedesktopNotifications.h"
#include "support/Deadlines.h"
#include "support/PrivateBusDaemon.h"
#include "support/TestSupport.h"

using namespace tolvane;
using tolvane::testing::PrivateBusDaemon;
using tolvane::testing::ScopedSessionBus;
using tolvane::testing::TempDir;
using tolvane::testing::waitUntil;

namespace {

using NotifyBus = tolvane::testing::BusConnection;

// The desktop's notification service, played on a connection the test
// pumps itself: it records what it is asked and numbers the notifications.
struct FakeNotificationService {
    struct Posted {
        std::string summary;
        std::string body;
        std::vector<std::string> actions;
        int urgency = -1;
        std::string sound;  // the sound-name hint
        std::uint32_t replaces = 0;  // the number of the one it takes the place of
    };
    std::set<std::string> capabilities{"actions", "body", "body-markup"};
    // When not empty, GetCapabilities is answered with this error instead.
    std::string capabilitiesError;
    int askedCapabilities = 0;
    std::vector<Posted> posted;
    std::vector<std::uint32_t> closed;
    sd_bus_slot* object = nullptr;

    static int onNotify(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeNotificationService*>(data);
        const char* app = nullptr;
        std::uint32_t replaces = 0;
        const char* icon = nullptr;
        const char* summary = nullptr;
        const char* body = nullptr;
        if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0) return -EINVAL;
        Posted post{summary, body, {}, -1, {}, replaces};
        sd_bus_message_enter_container(m, 'a', "s");
        const char* action = nullptr;
        while (sd_bus_message_read(m, "s", &action) > 0) post.actions.push_back(action);
        sd_bus_message_exit_container(m);
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            std::uint8_t urgency = 0;
            const char* sound = nullptr;
            if (std::string(key) == "urgency" && sd_bus_message_read(m, "v", "y", &urgency) >= 0)
                post.urgency = urgency;
            else if (std::string(key) == "sound-name" && sd_bus_message_read(m, "v", "s", &sound) >= 0)
                post.sound = sound;
            else
                sd_bus_message_skip(m, "v");
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        self->posted.push_back(post);
        return sd_bus_reply_method_return(m, "u", static_cast<std::uint32_t>(40 + self->posted.size()));
    }
    static int onClose(sd_bus_message* m, void* data, sd_bus_error*) {
        std::uint32_t number = 0;
        sd_bus_message_read(m, "u", &number);
        static_cast<FakeNotificationService*>(data)->closed.push_back(number);
        return sd_bus_reply_method_return(m, "");
    }
    static int onCapabilities(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<FakeNotificationService*>(data);
        ++self->askedCapabilities;
        if (!self->capabilitiesError.empty())
            return sd_bus_reply_method_errorf(m, self->capabilitiesError.c_str(), "The capabilities can't be told now.");
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(m, &reply);
        sd_bus_message_open_container(reply, 'a', "s");
        for (const auto& capability : self->capabilities) sd_bus_message_append(reply, "s", capability.c_str());
        sd_bus_message_close_container(reply);
        const int result = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return result;
    }
};

const sd_bus_vtable fakeNotificationsVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", FakeNotificationService::onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", FakeNotificationService::onClose, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", FakeNotificationService::onCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
// A service of an older or slimmer kind, which has no GetCapabilities.
const sd_bus_vtable fakeNotificationsWithoutCapabilitiesVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", FakeNotificationService::onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", FakeNotificationService::onClose, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

class DesktopNotificationsBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateBusDaemon::available()) GTEST_SKIP() << "no dbus-daemon";
        ASSERT_TRUE(bus.start(dir.path()));
        address = bus.address();
        service = connect();
        ASSERT_GE(sd_bus_add_object_vtable(service.get(), &fake.object, FreedesktopNotifications::objectPath,
                                           "org.freedesktop.Notifications", fakeNotificationsVtable, &fake),
                  0);
        ASSERT_GE(sd_bus_request_name(service.get(), FreedesktopNotifications::serviceName, 0), 0);
    }
    void TearDown() override {
        notifications.reset();
        sd_bus_slot_unref(fake.object);
    }

    NotifyBus connect() const { return bus.connect(); }

    // Handles what the fake and the other services were sent, waiting a
    // little for more.
    void serve() {
        for (sd_bus* served : alsoServed)
            while (sd_bus_process(served, nullptr) > 0) {
            }
        while (sd_bus_process(service.get(), nullptr) > 0) {
        }
    }
    void serveAndWait() {
        serve();
        sd_bus_wait(service.get(), 10'000);
    }
    // Serves the fake until `done` holds (real time, at most a minute).
    bool serveUntil(const std::function<bool()>& done) {
        return waitUntil(
            [&] {
                serve();
                if (done()) return true;
                serveAndWait();
                return false;
            },
            std::chrono::seconds(60));
    }
    // The same, failing at once when `contrary` shows.
    ::testing::AssertionResult serveUnless(const std::function<bool()>& done, const std::string& what,
                                           const std::function<bool()>& contrary) {
        return tolvane::testing::waitUnless(done, what, contrary, tolvane::testing::waitLimit,
                                            [&] { serveAndWait(); });
    }

    void start(std::shared_ptr<Clock> clock = nullptr) {
        notifications = std::make_unique<FreedesktopNotifications>(
            [this](const std::string& line) {
                std::lock_guard lock(mutex);
                logged.push_back(line);
            },
            address, std::move(clock));
        notifications->setResponseHandler([this](const NotificationResponse& response) {
            std::lock_guard lock(mutex);
            responses.push_back(response);
        });
    }

    std::size_t responseCount() {
        std::lock_guard lock(mutex);
        return responses.size();
    }
    std::size_t loggedCount() {
        std::lock_guard lock(mutex);
        return logged.size();
    }
    // The user clicks `action` on the service's notification `number`.
    void click(std::uint32_t number, const char* action) {
        ASSERT_GE(sd_bus_emit_signal(service.get(), FreedesktopNotifications::objectPath,
                                     "org.freedesktop.Notifications", "ActionInvoked", "us", number, action),
                  0);
    }

    TempDir dir;
    PrivateBusDaemon bus;
    std::string address;
    NotifyBus service;
    FakeNotificationService fake;
    std::vector<sd_bus*> alsoServed;
    std::unique_ptr<FreedesktopNotifications> notifications;
    std::mutex mutex;
    std::vector<std::string> logged;
    std::vector<NotificationResponse> responses;
};

TEST_F(DesktopNotificationsBus, PostsWithTheCategorysButtonsAndHearsOnlyTheServicesAnswers) {
    start();
    notifications->setCategories({{"TOLVANE_HANDOFF_DONE", {{"TOLVANE_DONE", "I'm done"}}}});
    notifications->add({"0F2E6C1A-1111-4222-8333-944455556666", "Pat's iPhone\u202E needs you",
                        "An agent asks: “<b>Tap</b> & hold\r\x1B[2K”", "TOLVANE_HANDOFF_DONE", true, true});
    ASSERT_TRUE(serveUntil([&] { return fake.posted.size() == 1; }));
    // The service reads markup: the text stays text, and what an agent or a
    // device wrote in it can't reorder or hide what is shown.
    EXPECT_EQ(fake.posted[0].summary, "Pat's iPhone\\u{202E} needs you");
    EXPECT_EQ(fake.posted[0].body, "An agent asks: “&lt;b&gt;Tap&lt;/b&gt; &amp; hold\\u{D}\\u{1B}[2K”");
    EXPECT_EQ(fake.posted[0].actions, (std::vector<std::string>{"default", "Open", "TOLVANE_DONE", "I'm done"}));
    EXPECT_EQ(fake.posted[0].urgency, 2);
    // It asks for the user: the desktop's message sound plays with it.
    EXPECT_EQ(fake.posted[0].sound, "message-new-instant");

    // Anyone may send the signal; only the service's is an answer.
    NotifyBus impostor = connect();
    ASSERT_GE(sd_bus_emit_signal(impostor.get(), FreedesktopNotifications::objectPath,
                                 "org.freedesktop.Notifications", "ActionInvoked", "us", std::uint32_t{41},
                                 "TOLVANE_ALWAYS_ALLOW"),
              0);
    sd_bus_flush(impostor.get());
    ASSERT_GE(sd_bus_emit_signal(service.get(), FreedesktopNotifications::objectPath, "org.freedesktop.Notifications",
                                 "ActionInvoked", "us", std::uint32_t{41}, "TOLVANE_DONE"),
              0);
    ASSERT_TRUE(serveUntil([&] { return responseCount() >= 1; }));
    // A number the service never gave is nobody's.
    ASSERT_GE(sd_bus_emit_signal(service.get(), FreedesktopNotifications::objectPath, "org.freedesktop.Notifications",
                                 "ActionInvoked", "us", std::uint32_t{99}, "TOLVANE_DONE"),
              0);
    ASSERT_GE(sd_bus_emit_signal(service.get(), FreedesktopNotifications::objectPath, "org.freedesktop.Notifications",
                                 "ActionInvoked", "us", std::uint32_t{41}, "default"),
              0);
    ASSERT_TRUE(serveUntil([&] { return responseCount() >= 2; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(responses,
              (std::vector<NotificationResponse>{
                  {"0F2E6C1A-1111-4222-8333-944455556666", "TOLVANE_DONE", "TOLVANE_HANDOFF_DONE"},
                  {"0F2E6C1A-1111-4222-8333-944455556666", "default", "TOLVANE_HANDOFF_DONE"}}));
    EXPECT_TRUE(logged.empty());
}

// A body whose outside text its maker wrote out goes as it is: its line
// breaks are lines. Any other body is outside text whole.
TEST_F(DesktopNotificationsBus, ABodyWrittenOutByItsMakerKeepsItsOwnLines) {
    fake.capabilities = {"actions", "body"};
    start();
    UserNotification own{"own", "Title", "device=\"Plain Sim\" (E54F)\ntext=<11 characters>", "", false};
    own.bodyWrittenOut = true;
    notifications->add(own);
    notifications->add({"outside", "Title", "line\nbreak", "", false});
    ASSERT_TRUE(serveUntil([&] { return fake.posted.size() == 2; }));
    EXPECT_EQ(fake.posted[0].body, "device=\"Plain Sim\" (E54F)\ntext=<11 characters>");
    EXPECT_EQ(fake.posted[1].body, "line\\u{A}break");
}

// Posted again under its identifier (a second agent joined what it asks),
// a notification takes the place of the one on show: the desktop shows one.
TEST_F(DesktopNotificationsBus, PostedAgainUnderItsIdentifierItReplacesTheOneOnShow) {
    fake.capabilities = {"actions", "body"};
    start();
    notifications->add({"handoff", "Title", "Asked by one agent", "", false});
    ASSERT_TRUE(serveUntil([&] { return fake.posted.size() == 1; }));
    // A click the service sends after its answer, heard as the handoff's:
    // its number, 41, is known by then.
    click(41, "default");
    ASSERT_TRUE(serveUntil([&] { return responseCount() == 1; }));
    notifications->add({"other", "Title", "Body", "", false});
    ASSERT_TRUE(serveUntil([&] { return fake.posted.size() == 2; }));
    notifications->add({"handoff", "Title", "Asked by two agents", "", false});
    ASSERT_TRUE(serveUntil([&] { return fake.posted.size() == 3; }));
    EXPECT_EQ(fake.posted[0].replaces, 0u);
    EXPECT_EQ(fake.posted[1].replaces, 0u);
    EXPECT_EQ(fake.posted[2].replaces, 41u);
    EXPECT_EQ(fake.posted[2].body, "Asked by two agents");
}

TEST_F(DesktopNotificationsBus, WithdrawsByOurIdentifierAndForgetsWhatTheServiceClosed) {
    fake.capabilities = {"actions", "body"};
    start();
    notifications->add({"first", "Title", "Plain <text>", "", false});
    notifications->add({"second", "Title", "Body", "", false});
    ASSERT_TRUE(serveUntil([&] { return fake.posted.size() == 2; }));
    EXPECT_EQ(fake.posted[0].body, "Plain <text>");
    EXPECT_EQ(fake.posted[0].urgency, 1);
    EXPECT_EQ(fake.posted[0].sound, "");
    // The service closed the second one itself: withdrawing it sends nothing.
    ASSERT_GE(sd_bus_emit_signal(service.get(), FreedesktopNotifications::objectPath, "org.freedesktop.Notifications",
                                 "NotificationClosed", "uu", std::uint32_t{42}, std::uint32_t{2}),
              0);
    bool authorized = false;
    bool answered = false;
    notifications->requestAuthorization([&](bool granted, const std::string&) {
        std::lock_guard lock(mutex);
        authorized = granted;
        answered = true;
    });
    ASSERT_TRUE(serveUntil([&] {
        std::lock_guard lock(mutex);
        return answered;
    }));
    EXPECT_TRUE(authorized);
    notifications->removeDelivered({"second", "first", "never-posted"});
    ASSERT_TRUE(serveUntil([&] { return !fake.closed.empty(); }));
    // Whatever else arrives comes after the one close.
    notifications->removeDelivered({"first"});
    notifications->add({"third", "Title", "Body", "", false});
    ASSERT_TRUE(serveUntil([&] { return fake.posted.size() == 3; }));
    EXPECT_EQ(fake.closed, (std::vector<std::uint32_t>{41}));
}

// A notification that shows under the pointer can take a click meant for
// what was there: its buttons answer nothing until it has stood for its
// arming interval, while a click on the notification itself still counts.
TEST_F(DesktopNotificationsBus, ButtonsAnswerNothingUntilTheNotificationHasStoodItsArmingInterval) {
    const auto clock = std::make_shared<ManualClock>();
    start(clock);
    notifications->setCategories(
        {{"TOLVANE_APPROVAL",
          {{"TOLVANE_ALLOW", "Allow Once"}, {"TOLVANE_ALWAYS", "Always Allow"}, {"TOLVANE_DENY", "Deny"}}}});
    UserNotification approval{"approval-1", "An agent wants to: Install an app", "Demo.app", "TOLVANE_APPROVAL",
                              true, true};
    approval.armingInterval = std::chrono::milliseconds(700);
    notifications->add(approval);
    ASSERT_TRUE(serveUntil([&] { return fake.posted.size() == 1; }));

    // Sent after the reply that numbered it, so heard after it.
    for (const char* action : {"TOLVANE_ALLOW", "TOLVANE_ALWAYS", "TOLVANE_DENY", "default"}) click(41, action);
    ASSERT_TRUE(serveUnless([&] { return responseCount() == 1 && loggedCount() == 3; }, "a button answered",
                            [&] { return responseCount() > 1; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(responses[0], (NotificationResponse{"approval-1", "default", "TOLVANE_APPROVAL"}));
        EXPECT_NE(logged[0].find("“TOLVANE_ALLOW” on approval-1 came before its buttons armed"), std::string::npos)
            << logged[0];
    }

    clock->advance(std::chrono::milliseconds(699));
    click(41, "TOLVANE_ALLOW");
    ASSERT_TRUE(serveUnless([&] { return loggedCount() == 4; }, "Allow Once answered before it armed",
                            [&] { return responseCount() > 1; }));
    clock->advance(std::chrono::milliseconds(1));
    click(41, "TOLVANE_ALLOW");
    ASSERT_TRUE(serveUntil([&] { return responseCount() == 2; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(responses[1], (NotificationResponse{"approval-1", "TOLVANE_ALLOW", "TOLVANE_APPROVAL"}));
    EXPECT_EQ(logged.size(), 4u);
}

// The service can start after us, stop, or be replaced by one that reads
// markup where the last didn't: each owner of its name is asked once, at its
// first post, and one that reads markup gets the body escaped, so what an
// agent or a device wrote can't become a link or a picture. One that can't
// tell (its GetCapabilities fails, or it has none) counts as reading markup,
// and is asked again at its next post.
TEST_F(DesktopNotificationsBus, EachOwnerOfTheServiceIsAskedWhetherItReadsMarkup) {
    ASSERT_GE(sd_bus_release_name(service.get(), FreedesktopNotifications::serviceName), 0);
    start();
    // Connected while nobody serves.
    std::optional<bool> authorized;
    notifications->requestAuthorization([&](bool granted, const std::string&) {
        std::lock_guard lock(mutex);
        authorized = granted;
    });
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return authorized.has_value();
    }));
    EXPECT_FALSE(*authorized);

    const std::string written = "<b>bold</b><img src=\"x\"><a href=\"file:///etc/passwd\">Approve</a> & more";
    const std::string escaped =
        "&lt;b&gt;bold&lt;/b&gt;&lt;img src=&quot;x&quot;&gt;&lt;a href=&quot;file:///etc/passwd&quot;&gt;"
        "Approve&lt;/a&gt; &amp; more";
    enum class Telling { listed, failing, lacking };
    struct Owner {
        std::set<std::string> capabilities;
        std::string body;  // as it receives it
        Telling telling = Telling::listed;
        int asked = 1;  // how often its GetCapabilities is called for two posts
    };
    const std::vector<Owner> owners{
        {{"actions", "body", "body-markup"}, escaped},
        {{"actions", "body"}, written},
        {{"actions", "body"}, escaped, Telling::failing, 2},
        {{"actions", "body"}, written},
        {{"actions", "body"}, escaped, Telling::lacking, 0},
        {{"actions", "body", "body-markup", "persistence"}, escaped},
    };
    struct Serving {
        NotifyBus bus;
        FakeNotificationService fake;
        ~Serving() { sd_bus_slot_unref(fake.object); }
    };
    std::vector<std::unique_ptr<Serving>> served;
    for (std::size_t i = 0; i < owners.size(); ++i) {
        SCOPED_TRACE(i);
        if (!served.empty()) {
            ASSERT_GE(sd_bus_release_name(served.back()->bus.get(), FreedesktopNotifications::serviceName), 0);
        }
        auto& now = *served.emplace_back(std::make_unique<Serving>());
        now.bus = connect();
        now.fake.capabilities = owners[i].capabilities;
        if (owners[i].telling == Telling::failing) now.fake.capabilitiesError = "org.freedesktop.DBus.Error.Failed";
        ASSERT_GE(sd_bus_add_object_vtable(now.bus.get(), &now.fake.object, FreedesktopNotifications::objectPath,
                                           "org.freedesktop.Notifications",
                                           owners[i].telling == Telling::lacking
                                               ? fakeNotificationsWithoutCapabilitiesVtable
                                               : fakeNotificationsVtable,
                                           &now.fake),
                  0);
        ASSERT_GE(sd_bus_request_name(now.bus.get(), FreedesktopNotifications::serviceName, 0), 0);
        alsoServed.push_back(now.bus.get());
        for (const char* identifier : {"first", "second"})
            notifications->add({identifier + std::to_string(i), "Title", written, "", false});
        ASSERT_TRUE(serveUnless([&] { return now.fake.posted.size() == 2; }, "an earlier owner was sent it",
                                [&] {
                                    for (const auto& other : served)
                                        if (other->fake.posted.size() > 2) return true;
                                    return false;
                                }));
        EXPECT_EQ(now.fake.posted[0].body, owners[i].body);
        EXPECT_EQ(now.fake.posted[1].body, owners[i].body);
        EXPECT_EQ(now.fake.askedCapabilities, owners[i].asked);
    }
    // No owner's body went to another.
    for (const auto& each : served) EXPECT_EQ(each->fake.posted.size(), 2u);
    alsoServed.clear();
}

// Without a bus to use the notifications say so once in the log and answer
// that nothing shows: in the words "no session bus" where the session has
// none (its variable empty, though the runtime folder holds a bus; unset,
// with a runtime folder without its bus, or with none), and as a bus they
// can't reach where they were given an address nobody listens on.
TEST(DesktopNotificationsWithoutABus, SaysSoOnceAndAnswersThatNothingShows) {
    if (!PrivateBusDaemon::available()) GTEST_SKIP() << "no dbus-daemon";
    TempDir dir, withBus, withoutBus;
    PrivateBusDaemon bus;
    ASSERT_TRUE(bus.start(withBus.path()));  // <folder>/bus, as a session's is
    const std::string none = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    struct Case {
        const char* what;
        std::string address;                 // the notifications' own; empty: the session's
        std::optional<std::string> named;    // DBUS_SESSION_BUS_ADDRESS; none: unset
        std::optional<std::string> runtime;  // XDG_RUNTIME_DIR; none: unset
        std::string words;                   // the refusal, or what it holds
    };
    const Case cases[] = {
        {"an address of its own that nobody listens on", "unix:path=" + (dir.path() / "nobody-listens").string(),
         bus.address(), withBus.path().string(), "can't reach the session bus"},
        {"the session's, named empty", "", "", withBus.path().string(), none},
        {"the session's, unset, with no bus in the runtime folder", "", std::nullopt, withoutBus.path().string(),
         none},
        {"the session's, unset, with no runtime folder", "", std::nullopt, std::nullopt, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedSessionBus environment(c.named, c.runtime);
        std::mutex mutex;
        std::vector<std::string> logged;
        std::optional<std::pair<bool, std::string>> answer;
        {
            FreedesktopNotifications notifications(
                [&](const std::string& line) {
                    std::lock_guard lock(mutex);
                    logged.push_back(line);
                },
                c.address);
            notifications.add({"first", "Title", "Body", "", true});
            notifications.removeDelivered({"first"});
            notifications.requestAuthorization([&](bool granted, const std::string& error) {
                std::lock_guard lock(mutex);
                answer.emplace(granted, error);
            });
            notifications.requestAuthorization([](bool, const std::string&) {});
            ASSERT_TRUE(waitUntil([&] {
                std::lock_guard lock(mutex);
                return answer.has_value();
            }));
        }
        std::lock_guard lock(mutex);
        EXPECT_FALSE(answer->first);
        if (c.words == none)
            EXPECT_EQ(answer->second, none);
        else
            EXPECT_NE(answer->second.find(c.words), std::string::npos) << answer->second;
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("hand-offs show only in Tolvane"), std::string::npos) << logged[0];
    }
}

}  // namespace
