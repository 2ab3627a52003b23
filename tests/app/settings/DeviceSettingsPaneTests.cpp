// The Settings tab over a real app model: what the pane shows for the
// selected device (nothing, a placeholder by the device and its session's
// phase, or the form), the form's rows by the engine's supported settings,
// changes made in the form reaching a stand-in simulator, the closed texts
// of the menus, a failed switch's error line, the audio route to a device
// the host no longer lists, and the reads that events start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyle>

#include <chrono>
#include <memory>
#include <string>

#include "DeviceSettingsRig.h"
#include "ScriptedEngine.h"
#include "devices/AndroidPhone.h"
#include "settings/DeviceLocation.h"
#include "settings/DeviceSettingsForm.h"
#include "settings/DeviceSettingsModel.h"
#include "settings/DeviceSettingsPane.h"
#include "settings/SettingSlider.h"

using namespace tolvane;
using namespace tolvane::testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Setting = DeviceSettings::Setting;

namespace {

// Gives a menu's entries in order, with each divider written as "—" and holding its place, so an
// index in this list is also an index into items() and can be compared with selected().
QStringList menuTexts(const SettingMenu* menu) {
    QStringList texts;
    for (const auto& item : menu->items()) texts << (item.divider ? QStringLiteral("—") : item.text);
    return texts;
}

// Finds the first item whose text matches exactly, so the tests choose by the words a user sees
// and not by position; -1 means the menu has no such item.
int menuItem(const SettingMenu* menu, const QString& text) {
    for (std::size_t i = 0; i < menu->items().size(); ++i)
        if (menu->items()[i].text == text) return static_cast<int>(i);
    return -1;
}

// GoogleTest builds a new fixture for each test, so no simulator, defaults or session state
// carries over. The rig is a member, so a pane or form local to the test body is destroyed before
// the rig stops the session and drops the model.
struct PaneFixture : ::testing::Test {
    DeviceSettingsRig rig;

    // The form of the selected, streaming device once it has read the device.
    DeviceSettingsForm* loadedForm(DeviceSettingsPane& pane) {
        // The form and its first read both arrive through the event loop, and form() is null until
        // then, so it is tested before its model. Null after the deadline means the device was
        // never read; callers assert on the result before using it.
        if (!runEventsUntil([&] { return pane.form() && pane.form()->model()->isLoaded(); })) return nullptr;
        return pane.form();
    }
};

// A device of another kind, never a stand-in simulator: its reads fail,
// which leaves the rows to look at.
std::shared_ptr<DeviceSession> otherSession(const DeviceRecord& record, std::set<Setting> supported,
                                            EngineKind kind = EngineKind::simulator) {
    auto engine = std::make_shared<StandInSettingsEngine>(std::make_shared<tolvane::testing::ImageSurface>(), record);
    engine->supported = std::move(supported);
    engine->engineKind = kind;
    auto session = DeviceSession::make(record, engine);
    // The status travels through the engine's callback to the session, so this has to come after
    // the session is made. Without it the session wouldn't be streaming.
    engine->onStatusChange()(settingsStatus(EngineStatus::Phase::streaming));
    return session;
}

}  // namespace

TEST_F(PaneFixture, ThePlaceholderFollowsTheSelectionTheDeviceAndItsSessionsPhase) {
    DeviceSettingsPane pane(rig.model);
    EXPECT_TRUE(pane.showsNothing()) << "nothing selected";

    // The pane shows nothing before this selection too, so waiting for that state would succeed at
    // once. Running the events first gives the pane its chance to react wrongly.
    rig.model->select("NOT-LISTED");
    runEvents();
    EXPECT_TRUE(pane.showsNothing()) << "a device the registry doesn't list";

    const auto phone = readyUSBPhone("00008110-PANE", "Pat's iPhone");
    const auto off = phoneSimulatorRecord("SIM-OFF", "Quiet Phone", SimulatorState::shutdown);
    rig.model->registry()->store(phone);
    rig.model->registry()->store(off);
    rig.model->select(phone.udid.text());
    ASSERT_TRUE(runEventsUntil([&] {
        return pane.placeholderText() == "Mirror Pat's iPhone to change its settings.";
    })) << pane.placeholderText().toStdString();
    rig.model->select(off.udid.text());
    ASSERT_TRUE(runEventsUntil(
        [&] { return pane.placeholderText() == "Start Quiet Phone to change its settings."; }));
    // The rig booted this simulator and stored its record, but its session isn't in the model yet.
    // Booted, it asks to be mirrored, where the one that is shut down asks to be started.
    rig.model->select(rig.udid);
    ASSERT_TRUE(runEventsUntil([&] {
        return pane.placeholderText() == "Mirror Settings Phone to change its settings.";
    })) << "a booted simulator without a session";

    // The session is added directly, not with mirror(), which would report streaming first and
    // skip the phases before it. The device stays selected from the step above.
    AppModelMediaTestAccess::addSession(*rig.model, rig.session);
    using P = EngineStatus::Phase;
    // The order matters: streaming comes before stopped, so the last step also proves that a form
    // already on show gives way to a placeholder. Where neighbours share a text, as preparing and
    // connecting do, the wait ends at once.
    for (const auto phase :
         {P::idle, P::preparing, P::connecting, P::failed, P::needsAttention, P::streaming, P::stopped}) {
        SCOPED_TRACE(static_cast<int>(phase));
        rig.report(phase);
        if (phase == P::streaming) {
            EXPECT_TRUE(runEventsUntil([&] { return pane.form() != nullptr; }));
        } else {
            // Failed and needsAttention offer mirroring again, as if there were no session. The
            // other phases without a form, stopped among them, read as connecting while the
            // session is still in the model.
            const bool trouble = phase == P::failed || phase == P::needsAttention;
            const QString expected =
                trouble ? "Mirror Settings Phone to change its settings." : "Connecting to Settings Phone…";
            EXPECT_TRUE(runEventsUntil([&] { return pane.placeholderText() == expected; }))
                << pane.placeholderText().toStdString();
            EXPECT_FALSE(pane.form());
        }
    }
}

TEST_F(PaneFixture, AFormGoesAwayWithItsModelAndAStreamingSessionGetsAFreshOne) {
    rig.mirror();
    DeviceSettingsPane pane(rig.model);
    auto* form = loadedForm(pane);
    ASSERT_TRUE(form);
    // Held weakly, because a shared pointer here would keep the old model alive and the wait for
    // it to expire could never end.
    std::weak_ptr<DeviceSettingsModel> first = form->model();

    rig.report(EngineStatus::Phase::connecting);
    ASSERT_TRUE(runEventsUntil([&] { return !pane.form(); }));
    // Waited for separately from the form, since the model may be released a little after the pane
    // stops giving out its form.
    ASSERT_TRUE(runEventsUntil([&] { return first.expired(); })) << "the model went with its form";
    rig.report(EngineStatus::Phase::streaming);
    ASSERT_TRUE(loadedForm(pane));
    EXPECT_NE(pane.form()->model(), first.lock());
}

TEST_F(PaneFixture, RowsFollowWhatTheEngineSupports) {
    qtApplication();
    struct Case {
        const char* device;
        DeviceRecord record;
        std::set<Setting> supported;
        QStringList rows;
        bool location;
        bool sound;
    };
    AndroidPhone android("ANDROID-1", {{true, "USB-SERIAL", AndroidPhone::State::online}});
    android.model = "Pixel 9";
    DeviceRecord androidRecord(android);
    androidRecord.name = "Robin's Pixel";
    // The full set has to yield both the nine display rows and the sound section; the empty set of
    // the Apple TV case yields neither, yet keeps location and slow animations.
    const auto everySetting = allCases<Setting>();
    const QStringList all{"Appearance",   "Liquid Glass",        "Color Filter",
                          "Text Size",    "Reduce Motion",       "Increase Contrast",
                          "Show Borders", "Reduce Transparency", "VoiceOver"};
    const Case cases[] = {
        {"an iPhone simulator", bootedPhoneRecord("SIM-ROWS", "Rows Phone"),
         std::set<Setting>(everySetting.begin(), everySetting.end()), all, true, true},
        {"an Apple TV simulator", bootedPhoneRecord("SIM-TV", "Living Room"), {}, {}, true, false},
        {"an Android phone",
         androidRecord,
         {Setting::appearance, Setting::textSize, Setting::reduceMotion, Setting::increaseContrast},
         {"Appearance", "Text Size", "Reduce Motion", "Increase Contrast"},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        // No kind is passed, so all three engines say they are simulators. The missing location
        // section in the Android case therefore comes from its record, not from the engine's kind.
        auto session = otherSession(c.record, c.supported);
        DeviceSettingsForm form(session);
        EXPECT_EQ(form.displayRows(), c.rows);
        EXPECT_EQ(form.showsSection("display"), !c.rows.isEmpty());
        EXPECT_TRUE(form.showsSection("slowAnimations"));
        EXPECT_EQ(form.showsSection("location"), c.location);
        EXPECT_EQ(form.showsSection("sound"), c.sound);
        // Without a sound section the form gives null for the volume slider and the output menu,
        // so code that uses them on such a device has to check first.
        EXPECT_EQ(form.volumeSlider() != nullptr, c.sound);
        EXPECT_EQ(form.outputMenu() != nullptr, c.sound);
        // These sessions belong to the loop and not to the rig, whose destructor stops just its
        // own, so each is stopped here while its form still exists.
        session->stop();
    }
}

TEST_F(PaneFixture, ChangesInTheFormReachTheSimulator) {
    rig.mirror();
    DeviceSettingsPane pane(rig.model);
    auto* form = loadedForm(pane);
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->formView()->isVisible() || !pane.isVisible());

    // Appearance, from the menu.
    auto* appearance = form->appearanceMenu();
    ASSERT_TRUE(appearance);
    EXPECT_EQ(appearance->text(), "Light");
    // No events run between this call and the next check, so the new text has to be set within
    // choose() itself and can't come from the device's answer.
    appearance->choose(menuItem(appearance, "Dark"));
    EXPECT_EQ(appearance->text(), "Dark") << "shown before the device answers";
    ASSERT_TRUE(runEventsUntil([&] { return form->model()->changing() == 0; }));
    // Read from the simulator through devicectl, not from the form's model, so a value that was
    // merely shown and never applied would fail here.
    EXPECT_EQ(rig.deviceSettings().appearance, DeviceSettings::Appearance::dark);

    // Text size, a step of its slider.
    auto* textSize = form->textSizeSlider();
    ASSERT_TRUE(textSize);
    EXPECT_EQ(textSize->toolTip(), "Large (Default)");
    // Moves the slider as a key press would, one step along the list of text sizes: from "Large
    // (Default)" to the next one, which the device stores as extraLarge.
    textSize->slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    ASSERT_TRUE(runEventsUntil([&] { return form->model()->changing() == 0; }));
    EXPECT_EQ(rig.deviceSettings().textSize, "extraLarge");
    EXPECT_EQ(textSize->toolTip(), "Extra Large");

    // The volume, one drag from 40 to 70.4, which the row rounds.
    auto* volume = form->volumeSlider();
    ASSERT_TRUE(volume);
    volume->slider()->setSliderDown(true);
    // Slider positions are hundredths of the volume: 4000 is 40 and 7040 is 70.4, which reaches
    // the device as 70. With the slider down, these moves count as one drag still in progress.
    for (int position : {4000, 5500, 7040}) volume->slider()->setSliderPosition(position);
    // Counted while the slider is still held, so the one further change expected below is the one
    // that letting go starts.
    const int appliesBefore = rig.engine->applies.started();
    volume->slider()->setSliderDown(false);
    ASSERT_TRUE(runEventsUntil([&] { return form->model()->changing() == 0; }));
    EXPECT_EQ(rig.engine->applies.started(), appliesBefore + 1) << "one change for the whole drag";
    EXPECT_EQ(rig.deviceSettings().volume, 70);

    // A switch.
    auto* motion = form->toggle(Setting::reduceMotion);
    // A click on a disabled check box does nothing, so the switch must be enabled or the wait
    // below would end at once with nothing changed.
    ASSERT_TRUE(motion && motion->isEnabled());
    motion->click();
    ASSERT_TRUE(runEventsUntil([&] { return form->model()->changing() == 0; }));
    EXPECT_EQ(rig.deviceSettings().reduceMotion, true);
    EXPECT_TRUE(motion->isChecked());

    // The color filter: "None", a divider, then the four filters.
    auto* filter = form->colorFilterMenu();
    ASSERT_TRUE(filter);
    EXPECT_EQ(menuTexts(filter), (QStringList{"None", "—", "Grayscale", "Red/Green (Protanopia)",
                                              "Green/Red (Deuteranopia)", "Blue/Yellow (Tritanopia)"}));
    // The item is found by its full text, while the closed menu shows a shorter one: "Red/Green
    // (Protanopia)" becomes "Red/Green".
    filter->choose(menuItem(filter, "Red/Green (Protanopia)"));
    EXPECT_EQ(filter->text(), "Red/Green");
    ASSERT_TRUE(runEventsUntil([&] { return form->model()->changing() == 0; }));
    EXPECT_EQ(rig.deviceSettings().colorFilter, DeviceSettings::ColorFilter::protanopia);
}

TEST_F(PaneFixture, AFailedSwitchShowsTheErrorLineAndReturnsToTheDevicesValue) {
    rig.mirror();
    DeviceSettingsPane pane(rig.model);
    auto* form = loadedForm(pane);
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->showsSection("error"));
    // The change to Reduce Motion runs this command, which now exits with status 1. Its stderr has
    // to turn up in the error line, after the form's own words about what it tried to do.
    rig.sims.addFault({{"command", {"devicectl", "device", "settings", "appearance"}},
                       {"stderr", "the settings service refused"},
                       {"status", 1}});
    auto* motion = form->toggle(Setting::reduceMotion);
    ASSERT_TRUE(motion);
    motion->click();
    // Checked before any events run: the switch shows the wanted value first and goes back once
    // the failure is known.
    EXPECT_TRUE(motion->isChecked());
    ASSERT_TRUE(runEventsUntil([&] { return form->showsSection("error"); }));
    EXPECT_THAT(form->errorLabel()->text().toStdString(), StartsWith("Couldn't turn on Reduce Motion: "));
    EXPECT_THAT(form->errorLabel()->text().toStdString(), HasSubstr("the settings service refused"));
    EXPECT_TRUE(form->errorLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    ASSERT_TRUE(runEventsUntil([&] { return !motion->isChecked(); })) << "the re-read puts it back";
    // The read that restores the switch doesn't clear the message, or the user would see the
    // switch flip back with no reason given. An error from a failed read, by contrast, goes away
    // when a read succeeds.
    EXPECT_TRUE(form->showsSection("error"));
}

TEST_F(PaneFixture, WhatTheDeviceDoesntReportReadsOtherOffOrByItsUid) {
    // Set before mirroring, so that the form's first read already passes through it. It alters
    // what reads report and leaves the simulator's own state as it was.
    rig.engine->reportAs([](DeviceSettings read) {
        read.appearance.reset();
        read.voiceOver.reset();
        read.colorFilter.reset();
        read.audioOutput = DeviceSettings::AudioRoute::device("GONE-HEADSET-UID");
        return read;
    });
    rig.mirror();
    DeviceSettingsPane pane(rig.model);
    auto* form = loadedForm(pane);
    ASSERT_TRUE(form);
    // The host's audio outputs are listed apart from the settings read, so a loaded form may not
    // have them yet, and the output menu's entries depend on them.
    ASSERT_TRUE(runEventsUntil([&] { return form->model()->listed(); }));
    EXPECT_EQ(form->appearanceMenu()->text(), "Other");
    // With no appearance reported, the closed text says "Other" while the selection rests on
    // "Light", so the text can't be derived from the selected item alone.
    EXPECT_EQ(form->appearanceMenu()->selected(), menuItem(form->appearanceMenu(), "Light"));
    EXPECT_EQ(form->colorFilterMenu()->text(), "Other");
    // A switch whose value is missing is off and disabled, whereas Increase Contrast, which the
    // device does report, stays usable.
    EXPECT_FALSE(form->toggle(Setting::voiceOver)->isEnabled());
    EXPECT_FALSE(form->toggle(Setting::voiceOver)->isChecked());
    EXPECT_TRUE(form->toggle(Setting::increaseContrast)->isEnabled());

    auto* output = form->outputMenu();
    const auto texts = menuTexts(output);
    // Stops the test before the indexing below could run past the end of a short list.
    ASSERT_GE(texts.size(), 3);
    EXPECT_EQ(texts[0], "System");
    EXPECT_EQ(texts[1], "—");
    EXPECT_EQ(texts.back(), "GONE-HEADSET-UID") << "a route to a device the host no longer lists";
    EXPECT_EQ(output->selected(), texts.size() - 1);
    // The 3 are "System", the divider and the missing headset. With two outputs on the host the
    // menu has five entries, and the headset is selected at index 4.
    EXPECT_EQ(static_cast<std::size_t>(texts.size()), 3 + form->model()->outputs().size());
}

TEST_F(PaneFixture, FormIsGreyedWithTheErrorUntilAReadSucceeds) {
    // One failure is queued and a read uses it up, so the first read fails and the next one
    // succeeds. It has to be queued before mirroring starts that first read.
    rig.engine->failReads(std::make_exception_ptr(TolvaneError("no settings service")));
    rig.mirror();
    DeviceSettingsPane pane(rig.model);
    ASSERT_TRUE(runEventsUntil([&] { return pane.form() && pane.form()->showsSection("error"); }));
    auto* form = pane.form();
    EXPECT_EQ(form->errorLabel()->text(), "Couldn't read Settings Phone's settings: no settings service");
    EXPECT_FALSE(form->appearanceMenu()->isEnabled());
    // The message stays enabled while the rows are greyed, so it can still be read and selected.
    EXPECT_TRUE(form->errorLabel()->isEnabled());
    // The agent acting on the device reads it again at once.
    rig.session->setLastAgentAction(std::chrono::system_clock::now());
    ASSERT_TRUE(runEventsUntil([&] { return form->model()->isLoaded(); }));
    EXPECT_FALSE(form->showsSection("error"));
    EXPECT_TRUE(form->appearanceMenu()->isEnabled());
}

TEST_F(PaneFixture, ADeviceNotLiveYetIsReadEverySecond) {
    // Each read takes one failure from the queue. This error type means the device isn't ready, so
    // the form shows its connecting view where another error would show the error line.
    for (int i = 0; i < 3; ++i) rig.engine->failReads(std::make_exception_ptr(NotLiveYetError("not yet")));
    rig.mirror();
    DeviceSettingsPane pane(rig.model);
    ASSERT_TRUE(runEventsUntil([&] { return pane.form() && pane.form()->model()->isConnecting(); }));
    EXPECT_EQ(pane.form()->loadingView()->message(), "Connecting to Settings Phone…");
    // Three failed reads a second apart, then the one that succeeds.
    ASSERT_TRUE(runEventsUntil([&] { return pane.form()->model()->isLoaded(); }, std::chrono::seconds(30)));
    // Three failures and one success make four. More are allowed, since other events may start a
    // read as well.
    EXPECT_GE(rig.engine->reads.started(), 4);
}

TEST_F(PaneFixture, OnAndroidAnAppliedSlowAnimationsChangeReadsTheSettingsAgain) {
    // Both rounds use the same session and engine, so the kind is set before each form is made,
    // and what the first round changes has to be undone for the second.
    for (const auto kind : {EngineKind::simulator, EngineKind::android}) {
        SCOPED_TRACE(static_cast<int>(kind));
        rig.engine->engineKind = kind;
        DeviceSettingsRig& r = rig;
        r.report(EngineStatus::Phase::streaming);
        DeviceSettingsForm form(r.session);
        // The first read, the lists and the slow animations value must all have arrived before the
        // reads are counted, or a late one would look like a result of the click.
        ASSERT_TRUE(runEventsUntil([&] { return form.model()->isLoaded() && form.model()->listed(); }));
        ASSERT_TRUE(runEventsUntil([&] { return r.session->slowAnimations().get().has_value(); }));
        ASSERT_TRUE(form.slowAnimationsToggle()->isEnabled());
        const int reads = r.engine->reads.started();
        const int changes = r.session->slowAnimationsChanges().get();
        form.slowAnimationsToggle()->click();
        ASSERT_TRUE(runEventsUntil([&] { return r.session->slowAnimationsChanges().get() == changes + 1; }));
        if (kind == EngineKind::android)
            EXPECT_TRUE(runEventsUntil([&] { return r.engine->reads.started() > reads; }));
        else
            EXPECT_EQ(r.engine->reads.started(), reads);
        EXPECT_TRUE(r.engine->slowAnimations());
        // Back off for the next kind.
        if (kind == EngineKind::simulator) {
            // Without this the click in the Android round would turn slow animations off, and the
            // check that the engine has them on would fail. The count reaches changes + 2: the
            // click, then this call.
            r.session->setSlowAnimations(false);
            ASSERT_TRUE(
                runEventsUntil([&] { return r.session->slowAnimationsChanges().get() == changes + 2; }));
        }
    }
}

TEST_F(PaneFixture, TheDeviceStartingToTakeInputReadsItsSettingsAtOnce) {
    // Streaming, but the device doesn't take input yet.
    const EngineStatus waiting(EngineStatus::Phase::streaming, {}, false, {}, {}, std::nullopt);
    // Sent by hand because the rig's report() always pairs streaming with taking input. For the
    // same reason the session is added and selected below without mirror().
    rig.engine->onStatusChange()(waiting);
    ASSERT_TRUE(runEventsUntil([&] { return rig.session->status().get() == waiting; }));
    AppModelMediaTestAccess::addSession(*rig.model, rig.session);
    rig.model->select(rig.udid);
    DeviceSettingsPane pane(rig.model);
    ASSERT_TRUE(loadedForm(pane));
    ASSERT_TRUE(runEventsUntil([&] { return pane.form()->model()->listed(); }));
    // The settings load without input, but the slow animations switch has to wait until the device
    // takes it.
    EXPECT_FALSE(pane.form()->slowAnimationsToggle()->isEnabled()) << "no input yet";
    const int reads = rig.engine->reads.started();
    // The phase was streaming already, so taking input is the one thing that changes; the new read
    // must come from that and not from a new form.
    rig.report(EngineStatus::Phase::streaming);
    ASSERT_TRUE(runEventsUntil([&] { return rig.engine->reads.started() > reads; }));
    ASSERT_TRUE(runEventsUntil([&] { return pane.form()->slowAnimationsToggle()->isEnabled(); }));
}

// At the inspector's usual and least widths the tab scrolls only up and
// down, and every pop-up shows its whole value beside its arrow, however
// long the names of the location's scenarios.
TEST_F(PaneFixture, TheFormFitsTheInspectorsWidthAndItsPopUpsTheirValues) {
    rig.mirror();
    DeviceSettingsPane pane(rig.model);
    auto* form = loadedForm(pane);
    ASSERT_TRUE(form);
    for (const int width : {320, 280}) {
        SCOPED_TRACE(width);
        pane.resize(width, 900);
        // Widgets that were never shown report themselves as not visible, and the loops below
        // would skip them all. Running the events afterwards lets the layout settle at the new
        // width.
        pane.show();
        runEvents();
        for (auto* area : pane.findChildren<QScrollArea*>()) {
            if (!area->widget() || !area->isVisible()) continue;
            // Compares the content's least width with the room inside the scroll area, so content
            // that is too wide is caught even where the scroll bar is hidden by policy.
            EXPECT_LE(area->widget()->minimumSizeHint().width(), area->viewport()->width());
            EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
        }
        const auto menus = form->findChildren<SettingMenu*>();
        // With no menus found, the loop below would pass without checking anything.
        ASSERT_FALSE(menus.empty());
        for (auto* menu : menus) {
            if (!menu->isVisible()) continue;
            SCOPED_TRACE(menu->accessibleName().toStdString());
            const int arrow = menu->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, menu);
            // The text's width in the menu's own font plus the style's arrow must fit: a value 100
            // pixels wide with a 12 pixel arrow needs at least 112.
            EXPECT_GE(menu->width(), menu->fontMetrics().horizontalAdvance(menu->text()) + arrow);
        }
    }
}
