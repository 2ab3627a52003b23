// The hand-off banners over a real hand-off centre: one banner per open
// request of the device, in order; each kind shows its symbol, title, text
// and controls; "I'm Done", the dismiss button and the act-for-user items
// end a waiting agent call with their outcomes; the secret field saves a
// passcode in the keyring through the act-for-user store and the typed text
// is left nowhere else; an empty field saves nothing; a request whose call
// went away turns abandoned; a long reason scrolls in its 150-point box.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Deadlines.h"
#include "QtTestSupport.h"
#include "WindowTestModel.h"
#include "agent/ApprovalSheet.h"
#include "agent/ApprovalSheetPresenter.h"
#include "agent/HandoffBanner.h"
#include "agent/HandoffBanners.h"
#include "appmodel/AppModel.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "devices/DeviceRecord.h"
#include "foundation/KeychainStore.h"
#include "appmodel/ToolCallService.h"
#include "common/OutsideText.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// The keyring, in memory: what was stored, by account.
class BannerMemoryKeyring : public SecretBackend {
  public:
    // Items are found by account alone; the service name in the first argument is ignored, so two
    // services that used the same account would share one entry. An account that was not stored
    // gives nullopt rather than an empty string.
    std::optional<std::string> lookup(const std::string&, const std::string& account) override {
        std::lock_guard lock(mutex);
        const auto found = items.find(account);
        if (found == items.end()) return std::nullopt;
        return found->second;
    }
    // Storing again under the same account replaces the earlier text, so the map holds at most one
    // secret per account.
    void store(const std::string&, const std::string& account, const std::string& text) override {
        std::lock_guard lock(mutex);
        items[account] = text;
    }
    // Without an account nothing is removed and the answer is false. With one, erase counts what
    // it took out, 1 or 0, so a second removal of the same account answers false.
    bool remove(const std::string&, const std::optional<std::string>& account) override {
        std::lock_guard lock(mutex);
        return account ? items.erase(*account) > 0 : false;
    }
    // Public, as is the map, so that a test can hold the lock itself while it compares the whole
    // map with what it expects.
    std::mutex mutex;
    std::map<std::string, std::string> items;
};

// The two phones differ in both identifier and name. The view is built for one identifier, and the
// name is what titles such as "Pat's iPhone needs you" are made from.
const DeviceRecord bannerPhone{"00008140-0001", "Pat's iPhone"};
const DeviceRecord bannerOtherPhone{"00008140-0002", "Sam's iPhone"};

// Gives each test its own defaults, keyring, act-for-user store, model and hand-off centre, and
// installs the store and the centre as the process-wide ones. Tests post a request directly on the
// centre, or through waitOn when a waiting call matters, then run events until the view has caught
// up. The centre, the store and the log echo outlive a single test unless they are taken out
// again, so whatever SetUp installs TearDown must remove.
struct HandoffBannerFixture : ::testing::Test {
    void SetUp() override {
        // Comes before everything else, because Qt widgets cannot be made without an application
        // object.
        qtApplication();
        // Built over the same defaults that the model gets below, and over the in-memory keyring,
        // so a test can look at both places where a saved secret leaves a trace.
        store = std::make_shared<ActForUser>(defaults,
                                             KeychainStore{"com.vantorel.tolvane.banner-test", keyring});
        // Tests change the mode through this store and expect banners that were given the model's
        // store to follow, so it is made the shared one before the model is built.
        ActForUser::setShared(store);
        model = windowTestModel(defaults);
        center = model->handoff();
        HandoffCenter::install(center);
        // The lambda keeps a bare pointer to the fixture, so it must be removed before the fixture
        // goes. The lock allows lines to arrive from a thread other than the one that searches
        // them.
        Log::setEcho([this](const std::string& line) {
            std::lock_guard lock(logMutex);
            logged.push_back(line);
        });
    }
    // The order matters: end what still waits, let the calls finish, drop the view and then the
    // model it was built from, run the events that are left, and only then clear the shared centre
    // and store.
    void TearDown() override {
        // First, so that no line logged during the rest of the teardown is sent to a fixture that
        // is going away.
        Log::setEcho({});
        // Loops over a copy, because dismissing a request changes the pending list that would
        // otherwise be walked.
        for (const auto& request : std::vector<HandoffRequest>(center->pending()))
            center->dismiss(request.id);
        // Each call is asked with a zero wait between runs of the event loop, so this thread keeps
        // handling events that a call may need to end. Dismissing the requests above is what lets
        // the calls end before their own time limit.
        for (auto& call : calls)
            runEventsUntil([&] { return call.waitFor(std::chrono::milliseconds(0)); },
                           std::chrono::seconds(60));
        view.reset();
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
        ActForUser::setShared(nullptr);
    }

    // Builds the view for one device from the model's own parts and shows it. The fixture keeps
    // ownership; the returned pointer is valid until the next show or TearDown.
    HandoffBanners* show(const std::string& udid) {
        // The last of the needs is the callback that opens a window. Here it only notes what was
        // asked for, so a test can check the request without a settings window appearing.
        view = std::make_unique<HandoffBanners>(
            HandoffBanners::Needs{model->handoff(), model->actForUser(), model->defaults(),
                                  [this](const QString& identifier, const QString& value) {
                                      opened.emplace_back(identifier, value);
                                  }},
            udid);
        view->resize(600, 400);
        view->show();
        return view.get();
    }
    // An agent's call that hands a step to the user and waits for it.
    std::size_t waitOn(const DeviceRecord& device, const std::string& reason,
                       std::optional<SavedSecretKind> secret = std::nullopt) {
        // The call runs as a task, so its request turns up some time after the spawn. With nothing
        // pending the count is 0 and the wait ends at 1. A call that joined a request already open
        // would leave the count as it was and fail here, so every use needs a step of its own.
        const std::size_t before = center->pending().size();
        // The task copies this shared pointer and so keeps the centre alive by itself, whatever
        // the fixture has let go of by then.
        auto held = center;
        calls.push_back(Task<HandoffOutcome>::spawn([held, device, reason, secret] {
            return held->requestAndWait(device, reason, 600, {}, secret);
        }));
        EXPECT_TRUE(runEventsUntil([&] { return center->pending().size() == before + 1; }));
        // An index rather than a reference: adding another call can move the vector's elements,
        // which would leave a reference dangling.
        return calls.size() - 1;
    }
    // The call's outcome; a call that never ends fails the test here rather
    // than blocking it on the value.
    HandoffOutcome::Case outcome(std::size_t call) {
        // Throws because the ASSERT macros return without a value and so cannot be used in a
        // function that has one to give. The exception ends the test at this point.
        if (!runEventsUntil([&] { return calls[call].waitFor(std::chrono::milliseconds(0)); }))
            throw NeverCame("the outcome of the agent's call never came");
        return calls[call].value().kind();
    }
    // Waits until the fixture's own view shows exactly one banner. With none it records a failure
    // and returns null, which is why callers check the pointer; with several it records a failure
    // and still returns the first. It knows nothing of banners a test builds outside show.
    HandoffBanner* onlyBanner() {
        EXPECT_TRUE(runEventsUntil([&] { return view && view->banners().size() == 1; }));
        return view && !view->banners().empty() ? view->banners().front() : nullptr;
    }
    // Looks for the text anywhere inside a line, so a secret embedded in a longer message is found
    // too.
    bool loggedAnywhere(const std::string& text) {
        std::lock_guard lock(logMutex);
        for (const auto& line : logged)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    // The defaults and the keyring exist as soon as the fixture does, because SetUp builds the
    // store from both. The pointers below stay empty until SetUp or show fills them.
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<BannerMemoryKeyring> keyring = std::make_shared<BannerMemoryKeyring>();
    std::shared_ptr<ActForUser> store;
    std::shared_ptr<AppModel> model;
    std::shared_ptr<HandoffCenter> center;
    std::unique_ptr<HandoffBanners> view;
    // Grows only through waitOn, and finished calls stay in it, so an index remains good for the
    // whole test.
    std::vector<Task<HandoffOutcome>> calls;
    // What the view asked to have opened, as identifier and value, in the order it asked.
    std::vector<std::pair<QString, QString>> opened;
    // Guards the list of logged lines, which the echo appends to and loggedAnywhere reads.
    std::mutex logMutex;
    std::vector<std::string> logged;
};

TEST_F(HandoffBannerFixture, ShowsTheDevicesRequestsInOrderAndNoOthers) {
    // The view is up before the first request, so the banners have to appear through updates
    // rather than from what was pending when it was built.
    show(bannerPhone.udid.text());
    center->request(bannerPhone, "Unlock the phone", std::nullopt, std::nullopt, false);
    center->request(bannerOtherPhone, "Tap Allow", std::nullopt, std::nullopt, false);
    center->request(bannerPhone, "Tap Trust", std::nullopt, std::nullopt, false);
    // Three requests were posted and two belong to this phone. Had the other phone's been let in,
    // the count would settle at 3 and this wait would fail.
    ASSERT_TRUE(runEventsUntil([&] { return view->banners().size() == 2; }));
    EXPECT_EQ(view->banners()[0]->reasonLabel()->text(), QStringLiteral("Unlock the phone"));
    EXPECT_EQ(view->banners()[1]->reasonLabel()->text(), QStringLiteral("Tap Trust"));
    EXPECT_TRUE(view->isVisible());
    // Once they are finished the list takes no room.
    center->resolveAll(bannerPhone.udid.text());
    // The view has to hide although a request for the other phone was posted too and was not among
    // those resolved by name here; TearDown dismisses whatever is still pending.
    EXPECT_TRUE(runEventsUntil([&] { return view->banners().empty() && view->isHidden(); }));
}

// An agent's reason with an override and a line break is read as the
// approval sheet reads outside text: written out, on one line, in order.
TEST_F(HandoffBannerFixture, WhatAScreenReaderReadsOfTheReasonIsWrittenOutAsOnTheSheet) {
    show(bannerPhone.udid.text());
    // U+202E makes the text after it display from right to left, so "gnp.exe" would look like
    // "exe.png". The tags and the line break are the other two ways in which a reason could pass
    // for something it is not.
    const std::string reason = "Tap <b>OK</b> \u202Egnp.exe\nthen Allow";
    center->request(bannerPhone, reason, std::nullopt, std::nullopt, true);
    HandoffBanner* banner = onlyBanner();
    ASSERT_TRUE(banner);
    const QString read = banner->accessibleName();
    // Only the end is compared, because the accessible name begins with the title and the reason
    // follows it.
    EXPECT_TRUE(read.endsWith(OutsideText::isolated(reason))) << read.toStdString();
    EXPECT_FALSE(read.contains(QChar(0x202E))) << read.toStdString();
    EXPECT_FALSE(read.contains(QLatin1Char('\n'))) << read.toStdString();
}

// The banner says which agents ask, and how many wait once another comes to
// the same step; the same banner stays.
TEST_F(HandoffBannerFixture, TheAgentsThatAskAreNamedAndCountedAsTheyCome) {
    show(bannerPhone.udid.text());
    // The last argument is the asking agent's own name for itself. This one is expected to come
    // out as "Claude Code", while the unfamiliar name used further down is expected in quoted
    // form.
    center->request(bannerPhone, "Approve the VPN", std::nullopt, std::nullopt, true, "claude-code");
    HandoffBanner* banner = onlyBanner();
    ASSERT_TRUE(banner);
    // Finds the label afresh on every call, so a label that was replaced is not read through an
    // old pointer. Without a label it gives an empty string, and the comparison fails instead of
    // crashing.
    const auto asker = [&] {
        const auto* label = banner->findChild<QLabel*>(QStringLiteral("handoffAsker"));
        return label ? label->text() : QString();
    };
    EXPECT_EQ(asker(), QStringLiteral("Asked by Claude Code"));
    // Same phone and same reason, another agent: this has to join the open request rather than add
    // a second banner.
    center->request(bannerPhone, "Approve the VPN", std::nullopt, std::nullopt, true, "Agt <b>B</b>\u202E");
    // One banner is already showing, so onlyBanner would return at once. Running the events first
    // gives the second agent time to reach the label, or a wrong second banner time to appear.
    runEvents();
    // Compares pointers: the banner has to be updated in place, not replaced by a new one with the
    // same content.
    ASSERT_EQ(onlyBanner(), banner);
    EXPECT_EQ(asker(), QStringLiteral("Asked by Claude Code, ") + OutsideText::quoted(std::string("Agt <b>B</b>\u202E")) +
                           QStringLiteral(": 2 agents wait"));
    EXPECT_FALSE(asker().contains(QChar(0x202E)));
    // A screen reader hears both, as the banner is announced anew.
    EXPECT_TRUE(banner->accessibleName().contains(asker())) << banner->accessibleName().toStdString();
}

TEST_F(HandoffBannerFixture, EachKindShowsItsSymbolTitleTextAndControls) {
    // One kind of request and what its banner must show. The guide, the secret and the agent flag
    // go into the request; the rest is expected output, where reason and menu say whether that
    // part exists at all.
    struct Case {
        const char* name;
        std::optional<HandoffGuide> guide;
        std::optional<SavedSecretKind> secret;
        bool fromAgent;
        std::string symbol;
        QString title;
        bool reason;
        bool menu;
        QString placeholder;
        QString fieldName;
    };
    // Only the second row expects the act-for-user menu: it comes from an agent and has neither a
    // secret nor a guide. The first row differs from it in the agent flag alone, which shows that
    // the flag decides. The guide row expects no reason text, as its steps take that place.
    const std::vector<Case> cases{
        {"posted by the app",
         std::nullopt,
         std::nullopt,
         false,
         "faceid",
         QStringLiteral("Pat's iPhone needs you"),
         true,
         false,
         {},
         {}},
        {"from an agent",
         std::nullopt,
         std::nullopt,
         true,
         "faceid",
         QStringLiteral("Pat's iPhone needs you"),
         true,
         true,
         {},
         {}},
        {"passcode", std::nullopt, SavedSecretKind::passcode, true, "key.fill",
         QStringLiteral("Save the Passcode for Pat's iPhone"), true, false, QStringLiteral("Passcode"),
         QStringLiteral("Pat's iPhone's passcode")},
        {"Apple Account", std::nullopt, SavedSecretKind::appleAccount, true, "key.fill",
         QStringLiteral("Save Your Apple Account Password"), true, false, QStringLiteral("Password"),
         QStringLiteral("Apple Account password")},
        {"Web Inspector guide",
         HandoffGuide::webInspector,
         std::nullopt,
         true,
         "safari",
         QStringLiteral("Turn On Web Inspector on Pat's iPhone"),
         false,
         false,
         {},
         {}},
    };
    show(bannerPhone.udid.text());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows use the same phone and reason, so each request must be gone before the next is
        // posted or they could be taken for one.
        const auto request = center->request(bannerPhone, "Do the step", c.guide, c.secret, c.fromAgent);
        HandoffBanner* banner = onlyBanner();
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(banner->symbolShown().toStdString(), c.symbol);
        EXPECT_EQ(banner->titleLabel()->text(), c.title);
        // Holds for the guide row as well: the reason is still read out there, although no label
        // shows it.
        EXPECT_EQ(banner->accessibleName(), c.title + QStringLiteral(". Do the step"));
        EXPECT_EQ(banner->reasonLabel() != nullptr, c.reason);
        if (c.reason) {
            EXPECT_EQ(banner->reasonLabel()->text(), QStringLiteral("Do the step"));
        }
        EXPECT_EQ(banner->guideView() != nullptr, c.guide.has_value());
        if (c.guide) {
            const auto steps = banner->guideView()->findChildren<QLabel*>(QStringLiteral("handoffStep"));
            // Asserted rather than expected, because the lines below index into the list.
            ASSERT_EQ(steps.size(), 3);
            EXPECT_EQ(steps[0]->text(), QStringLiteral("Open Settings › Apps › Safari"));
            EXPECT_EQ(steps[2]->text(), QStringLiteral("Turn on Web Inspector"));
            const auto numbers =
                banner->guideView()->findChildren<QLabel*>(QStringLiteral("handoffStepNumber"));
            ASSERT_EQ(numbers.size(), 3);
            // The numbers count from one, so the label at index 1 reads "2".
            EXPECT_EQ(numbers[1]->text(), QStringLiteral("2"));
        }
        EXPECT_EQ(banner->actForUserButton() != nullptr, c.menu);
        if (c.menu) {
            EXPECT_EQ(banner->actForUserButton()->text(), QStringLiteral("Let Tolvane Do It"));
        }
        EXPECT_EQ(banner->secretField() != nullptr, c.secret.has_value());
        if (c.secret) {
            EXPECT_EQ(banner->secretField()->placeholderText(), c.placeholder);
            EXPECT_EQ(banner->secretField()->accessibleName(), c.fieldName);
            EXPECT_EQ(banner->secretField()->echoMode(), QLineEdit::Password);
            // Nothing has been typed yet, and an empty field must not be savable.
            EXPECT_FALSE(banner->saveButton()->isEnabled());
        }
        EXPECT_EQ(banner->doneButton()->text(), QStringLiteral("I'm Done"));
        EXPECT_EQ(banner->dismissButton()->accessibleName(), QStringLiteral("Dismiss"));
        EXPECT_LE(banner->width(), HandoffBanner::maximumBannerWidth);
        center->dismiss(request.id);
        // Without this wait the next round's onlyBanner could return the banner that is on its way
        // out.
        ASSERT_TRUE(runEventsUntil([&] { return view->banners().empty(); }));
    }
}

TEST_F(HandoffBannerFixture, TheOfferToActForTheUserShowsOnlyWhileTolvaneAlwaysAsks) {
    show(bannerPhone.udid.text());
    // No mode has been set at this point, so this also checks that fresh defaults mean asking each
    // time.
    center->request(bannerPhone, "Tap Allow", std::nullopt, std::nullopt, true);
    HandoffBanner* banner = onlyBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_NE(banner->actForUserButton(), nullptr);
    // The Automation settings change the mode: the offer follows at once.
    store->setMode(ActForUserMode::alwaysAllow);
    // The button is asked for again on every pass because it comes and goes, while the banner is
    // the same object throughout and must outlast both changes of mode.
    EXPECT_TRUE(runEventsUntil([&] { return banner->actForUserButton() == nullptr; }));
    store->setMode(ActForUserMode::alwaysAsk);
    EXPECT_TRUE(runEventsUntil([&] { return banner->actForUserButton() != nullptr; }));
}

// Runs a real waiting call for each way of answering, presses the control, and checks three
// things: the outcome the call gets, the mode the store is left in, and that the banner goes away.
TEST_F(HandoffBannerFixture, EachButtonEndsTheWaitingCallWithItsOutcome) {
    enum class Press { done, returnKey, dismiss, alwaysAllow, thisSession };
    // The mode is the one expected after the press. The first three ways must leave it at always
    // asking; only the two menu items change it.
    struct Case {
        const char* name;
        Press press;
        HandoffOutcome::Case outcome;
        ActForUserMode mode;
    };
    const std::vector<Case> cases{
        {"I'm Done", Press::done, HandoffOutcome::Case::done, ActForUserMode::alwaysAsk},
        {"Return", Press::returnKey, HandoffOutcome::Case::done, ActForUserMode::alwaysAsk},
        {"Dismiss", Press::dismiss, HandoffOutcome::Case::dismissed, ActForUserMode::alwaysAsk},
        {"Always Allow", Press::alwaysAllow, HandoffOutcome::Case::actForUser, ActForUserMode::alwaysAllow},
        {"Only This Session", Press::thisSession, HandoffOutcome::Case::actForUser,
         ActForUserMode::untilQuit},
    };
    auto* banners = show(bannerPhone.udid.text());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what an earlier row chose. After the "Always Allow" row the offer would be gone,
        // and the next row would have no menu to press.
        store->setMode(ActForUserMode::alwaysAsk);
        const auto call = waitOn(bannerPhone, "Tap Allow on the phone");
        HandoffBanner* banner = onlyBanner();
        ASSERT_NE(banner, nullptr);
        // Shows that the call is still waiting before anything is pressed, so the outcome below
        // must come from the press.
        EXPECT_FALSE(calls[call].waitFor(std::chrono::milliseconds(50)));
        // Items are picked by position: 0 allows always, 1 allows for this session, and 3, used at
        // the end, opens the settings. A change in the menu's order has to be followed here.
        auto menuItem = [&](int index) { return banner->actForUserButton()->menu()->actions().at(index); };
        switch (c.press) {
            case Press::done:
                QTest::mouseClick(banner->doneButton(), Qt::LeftButton);
                break;
            case Press::returnKey:
                // Return belongs to the banner while it has the focus.
                QApplication::setActiveWindow(banners);
                // A widget gets the keyboard focus only in an active window, so the test stops
                // here if activation does not come.
                ASSERT_TRUE(QTest::qWaitForWindowActive(banners));
                // A label takes no focus by default. Once it has it, it leaves the Return key
                // unhandled, and Qt passes the key up to the banner around it, which is the path
                // being tested.
                banner->titleLabel()->setFocusPolicy(Qt::StrongFocus);
                banner->titleLabel()->setFocus();
                QTest::keyClick(banner->titleLabel(), Qt::Key_Return);
                break;
            case Press::dismiss:
                QTest::mouseClick(banner->dismissButton(), Qt::LeftButton);
                break;
            case Press::alwaysAllow:
                menuItem(0)->trigger();
                break;
            case Press::thisSession:
                menuItem(1)->trigger();
                break;
        }
        EXPECT_EQ(outcome(call), c.outcome);
        EXPECT_EQ(store->mode(), c.mode);
        // The next row needs an empty list, or onlyBanner could hand it this row's banner.
        EXPECT_TRUE(runEventsUntil([&] { return banners->banners().empty(); }));
    }
    // The settings item opens the Automation pane.
    store->setMode(ActForUserMode::alwaysAsk);
    // Posted directly rather than through waitOn, since the settings item is not an answer and no
    // outcome is looked at. The request stays open until TearDown.
    center->request(bannerPhone, "Tap Allow", std::nullopt, std::nullopt, true);
    HandoffBanner* banner = onlyBanner();
    ASSERT_NE(banner, nullptr);
    banner->actForUserButton()->menu()->actions().at(3)->trigger();
    // The pane is chosen through the defaults, and the window is then asked for through the
    // callback, so both have to be checked.
    EXPECT_EQ(defaults->string("settingsPane"), std::optional<std::string>("automation"));
    // Exactly one entry also shows that none of the presses in the table opened anything.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, QStringLiteral("settings"));
}

TEST_F(HandoffBannerFixture, TheSecretFieldSavesThePasscodeInTheKeyringAndKeepsItNowhereElse) {
    auto* banners = show(bannerPhone.udid.text());
    const auto call = waitOn(bannerPhone, "Enter the passcode", SavedSecretKind::passcode);
    HandoffBanner* banner = onlyBanner();
    ASSERT_NE(banner, nullptr);
    QLineEdit* field = banner->secretField();
    ASSERT_NE(field, nullptr);
    // The field should take the focus by itself, but it can do so only in an active window. Where
    // the platform does not activate the window the check passes without it; the keys below are
    // sent straight to the field and do not depend on it.
    EXPECT_TRUE(runEventsUntil([&] { return field->hasFocus() || !banners->window()->isActiveWindow(); }));

    // Return in an empty field saves nothing and keeps the banner.
    QTest::keyClick(field, Qt::Key_Return);
    runEvents();
    EXPECT_EQ(center->pending().size(), 1u);
    EXPECT_TRUE(keyring->items.empty());

    const std::string passcode = "482913";
    QTest::keyClicks(field, QString::fromStdString(passcode));
    EXPECT_TRUE(banner->saveButton()->isEnabled());
    // Shown only as dots: the displayed text is not the passcode.
    EXPECT_NE(field->displayText().toStdString(), passcode);
    QTest::keyClick(field, Qt::Key_Return);

    // The call learns only that a secret was saved; the outcome checked here is a kind, not the
    // text.
    EXPECT_EQ(outcome(call), HandoffOutcome::Case::secretSaved);
    {
        std::lock_guard lock(keyring->mutex);
        // Compares the whole map, so a second copy under another account would fail as well. The
        // account is the phone's identifier.
        EXPECT_EQ(keyring->items, (std::map<std::string, std::string>{{bannerPhone.udid.text(), passcode}}));
    }
    // The store keeps a list of which phones have a passcode, as identifier and name, apart from
    // the keyring.
    EXPECT_EQ(store->passcodeDevices(),
              (std::map<std::string, std::string>{{bannerPhone.udid.text(), "Pat's iPhone"}}));
    EXPECT_TRUE(runEventsUntil([&] { return banners->banners().empty(); }));
    // Nowhere else: not in the defaults' records, not in the log, not in
    // any text of the view.
    const auto record = defaults->object("actForUserPasscodeDevices");
    ASSERT_TRUE(record.has_value());
    // Searches the record written out as text, so the passcode would be found in any key or value,
    // however deep.
    EXPECT_EQ(record->dump().find(passcode), std::string::npos);
    EXPECT_FALSE(loggedAnywhere(passcode));
    // findChildren goes through all levels below the view, not just its direct children.
    for (auto* edit : banners->findChildren<QLineEdit*>())
        EXPECT_EQ(edit->text().toStdString().find(passcode), std::string::npos);
    for (auto* label : banners->findChildren<QLabel*>())
        EXPECT_EQ(label->text().toStdString().find(passcode), std::string::npos);
}

TEST_F(HandoffBannerFixture, SavingForARequestFinishedElsewhereStoresNothingAndEmptiesTheField) {
    show(bannerPhone.udid.text());
    const auto request =
        center->request(bannerPhone, "Enter the password", std::nullopt, SavedSecretKind::appleAccount, true);
    HandoffBanner* banner = onlyBanner();
    ASSERT_NE(banner, nullptr);
    // A QPointer turns null when the field is destroyed. Finishing the request may take the banner
    // down at once or a little later, and the test has to cope with either.
    QPointer<QLineEdit> field = banner->secretField();
    QTest::keyClicks(field, QStringLiteral("hunter2"));
    // A notification's "I'm done" finished it a moment before.
    center->resolve(request.id);
    // While the field lives, so does the banner that holds it, so its Save button can still be
    // pressed. That press comes too late: it must store nothing and clear what was typed.
    if (field) {
        QTest::mouseClick(banner->saveButton(), Qt::LeftButton);
        EXPECT_TRUE(field->text().isEmpty());
    }
    runEvents();
    // Checked in both cases, whether the press took place or the banner was already gone.
    EXPECT_TRUE(keyring->items.empty());
    EXPECT_FALSE(store->hasAppleAccountPassword());
}

TEST_F(HandoffBannerFixture, ARequestWhoseCallWentAwayTurnsAbandonedAndStillFinishes) {
    auto* banners = show(bannerPhone.udid.text());
    const auto call = waitOn(bannerPhone, "Tap Allow on the phone");
    HandoffBanner* banner = onlyBanner();
    ASSERT_NE(banner, nullptr);
    ASSERT_NE(banner->actForUserButton(), nullptr);
    // Cancels the agent's call, not the request: the call ends as timed out, while the request
    // stays on the list for the user to see.
    calls[call].cancel();
    EXPECT_EQ(outcome(call), HandoffOutcome::Case::timedOut);
    // The banner found earlier has to change where it stands, as the checks below go on using the
    // same pointer.
    ASSERT_TRUE(runEventsUntil([&] { return banner->abandoned(); }));
    EXPECT_EQ(banner->titleLabel()->text(), QStringLiteral("No longer waited for"));
    EXPECT_EQ(banner->symbolShown(), QStringLiteral("clock.badge.xmark"));
    ASSERT_NE(banner->abandonedNote(), nullptr);
    EXPECT_EQ(banner->abandonedNote()->text(),
              QStringLiteral("The agent stopped waiting. It goes away in 5 minutes."));
    // The mode still asks each time, so the offer is gone only because no call is left to act for.
    EXPECT_EQ(banner->actForUserButton(), nullptr);
    // With no call to end, Done still has to take the request out of the centre and the banner out
    // of the view.
    QTest::mouseClick(banner->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(runEventsUntil([&] { return banners->banners().empty() && center->pending().empty(); }));
}

TEST_F(HandoffBannerFixture, AReasonTallerThanTheBoxScrollsInsideIt) {
    show(bannerPhone.udid.text());
    // Forty lines in a box of 150 points would leave under 4 points a line, so the text overflows
    // with any readable font.
    QString tall;
    for (int line = 1; line <= 40; ++line)
        tall += QStringLiteral("Step %1 of the long explanation\n").arg(line);
    center->request(bannerPhone, "Unlock it, please", std::nullopt, std::nullopt, false);
    center->request(bannerPhone, tall.toStdString(), std::nullopt, std::nullopt, false);
    ASSERT_TRUE(runEventsUntil([&] { return view->banners().size() == 2; }));
    // Lets the layout settle before the boxes are measured.
    runEvents();
    QScrollArea* shortBox = view->banners()[0]->reasonScroll();
    QScrollArea* tallBox = view->banners()[1]->reasonScroll();
    // Exactly the limit: the box grows with its text up to there and no further.
    EXPECT_TRUE(runEventsUntil([&] { return tallBox->height() == HandoffBanner::reasonHeightLimit; }));
    EXPECT_LT(shortBox->height(), HandoffBanner::reasonHeightLimit);
    // A scroll bar's maximum is how far the content reaches beyond the visible part: above 0 there
    // is something to scroll to, at 0 everything fits.
    EXPECT_GT(tallBox->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(shortBox->verticalScrollBar()->maximum(), 0);
}

}  // namespace

// F6, the key that goes to what waits for the user, takes the keyboard from
// anywhere in the banners' window to the first banner's Done; while an
// approval waits, it goes to the approval first, whichever came first (each
// listens for the key, and the one that began listening last hears it
// first), and once that is answered to the banner.
struct FSixOrder {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores, as
    // GoogleTest requires.
    const char* name;
    bool approvalFirst;
};
// GoogleTest finds this by the argument's type and uses it in its messages; without it a failing
// case would be shown as raw bytes.
void PrintTo(const FSixOrder& order, std::ostream* out) { *out << order.name; }

// Adds the parameter to the existing fixture, so its SetUp, TearDown and helpers serve here
// unchanged.
struct HandoffBannerAndApprovalFixture : HandoffBannerFixture, ::testing::WithParamInterface<FSixOrder> {};

// Uses a window of its own instead of show, so the fixture's view stays empty and onlyBanner
// cannot be used. The window is local and goes at the end of the body, before TearDown takes the
// model apart.
TEST_P(HandoffBannerAndApprovalFixture, FSixInTheWindowGoesToTheApprovalThenToTheFirstBannersDone) {
    QWidget window;
    window.resize(700, 500);
    auto* field = new QLineEdit(&window);
    auto* presenter = ApprovalSheet::follow(model->approvals(), model->registry(), model->clock(), &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    HandoffBanners* banners = nullptr;
    std::optional<std::size_t> call;
    // The banners are built inside this step, not beforehand, because the moment they begin to
    // listen for the key is part of the order being varied.
    const auto bannerWaits = [&] {
        banners = new HandoffBanners(
            {model->handoff(), model->actForUser(), model->defaults(), [](const QString&, const QString&) {}},
            bannerPhone.udid.text(), &window);
        banners->setGeometry(0, 40, 600, 400);
        call = waitOn(bannerPhone, "Unlock the phone");
        return runEventsUntil([&] { return banners->banners().size() == 1; });
    };
    // Copied into the task so that the model lives as long as the call that waits in it.
    auto held = model;
    std::optional<Task<std::optional<std::string>>> approval;
    // The authorisation ends only once it is answered, so it runs as a task while this thread
    // shows the sheet. There is no sheet at first, hence the null check before asking whether it
    // is visible.
    const auto approvalWaits = [&] {
        approval = Task<std::optional<std::string>>::spawn(
            [held] { return held->toolCalls().authorizeToolCall({"set_clipboard", "text=<3 characters>"}, false); });
        return runEventsUntil([&] { return presenter->sheet() && presenter->sheet()->isVisible(); });
    };
    // Both steps are asserted in either order, because the code below uses the banners, the call
    // and the sheet without checking them again.
    if (GetParam().approvalFirst) {
        ASSERT_TRUE(approvalWaits());
        ASSERT_TRUE(bannerWaits());
    } else {
        ASSERT_TRUE(bannerWaits());
        ASSERT_TRUE(approvalWaits());
    }
    QPushButton* done = banners->banners().front()->doneButton();
    ASSERT_TRUE(done);
    // An ordinary field stands for "anywhere in the window": the key has to work from a widget
    // that belongs to neither the sheet nor the banners.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_F6);
    // The key is handled as it is pressed: a few seconds is ample.
    EXPECT_TRUE(runEventsUntil([&] { return !presenter->sheet()->awaitsUser(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(done->hasFocus());
    // Which answer is given does not matter here, and the result is not looked at; the approval
    // only has to be over.
    model->approvals()->answerOldest(false, false);
    ASSERT_TRUE(runEventsUntil([&] { return approval->waitFor(std::chrono::milliseconds(0)); }));
    // The task can end before the sheet is gone, and a sheet still there could take the next F6,
    // so both are waited for.
    ASSERT_TRUE(runEventsUntil([&] { return presenter->sheet() == nullptr; }));
    // None waits: the key goes to the banner.
    window.activateWindow();
    // The sheet may have taken the activation, and without an active window neither the field nor
    // the button could get the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return field->hasFocus(); }));
    QTest::keyClick(field, Qt::Key_F6);
    EXPECT_TRUE(runEventsUntil([&] { return done->hasFocus(); }));
    // The key was pressed twice in this field and must have left no text in it.
    EXPECT_TRUE(field->text().isEmpty());
    // Space presses the button that has the focus, so the outcome below shows that F6 led to a
    // Done that really ends the waiting call.
    QTest::keyClick(done, Qt::Key_Space);
    EXPECT_EQ(outcome(*call), HandoffOutcome::Case::done);
}

// Runs the test once for each order and names the run after it, so a failure tells which of the
// two came first.
INSTANTIATE_TEST_SUITE_P(Orders, HandoffBannerAndApprovalFixture,
                         ::testing::Values(FSixOrder{"BannerThenApproval", false},
                                           FSixOrder{"ApprovalThenBanner", true}),
                         [](const ::testing::TestParamInfo<FSixOrder>& info) { return std::string(info.param.name); });
