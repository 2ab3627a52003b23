// The Apple TV pairing sheet over a real app model whose registry lists
// CoreDevice through the stand-in devicectl, where each TV of the Mac state
// folder waits to be paired and shows its code: what each step shows and
// which buttons it offers, pairing with the code the TV shows until the new
// TV is selected, a wrong code and trying again, a TV whose name a paired TV
// has, the keys that close the sheet, the hint of a long search, and the
// window presenting one sheet for each pairing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "QtTestSupport.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "appmodel/AppleTVPairingService.h"
#include "appmodel/SharedMembers.h"
#include "devices/DeviceRecord.h"
#include "foundation/UserDefaults.h"
#include "native/DevicectlCoreDeviceSource.h"
#include "registry/AppleTVPairingModel.h"
#include "registry/DeviceRegistry.h"
#include "sidebar/PairAppleTVSheet.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace fs = std::filesystem;

namespace {

using TVStep = AppleTVPairingModel::Step;

const QString choosingText =
    "On the Apple TV, open Settings › Remotes and Devices › Remote App and Devices and leave that screen open.";

struct PairAppleTVSheetFixture : ::testing::Test {
    TempDir macState;
    TempDir simHome;
    ScopedEnv xcrun{"TOLVANE_XCRUN", binPath("xcrun").string()};
    ScopedEnv macEnv{"TOLVANE_MAC_STATE", macState.path().string()};
    ScopedEnv simEnv{"TOLVANE_SIM_HOME", simHome.path().string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<DeviceRegistry> registry;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<QWidget> window;

    void SetUp() override {
        qtApplication();
        DevicectlCoreDeviceSource::setPairableOptionForTesting({});
        DeviceRegistry::Sources sources;
        sources.defaults = defaults;
        sources.coreDeviceSource = std::make_shared<DevicectlCoreDeviceSource>();
        registry = DeviceRegistry::create(std::move(sources));
        AppModel::Services services;
        services.defaults = defaults;
        services.registry = registry;
        model = std::make_shared<AppModel>(false, std::move(services));
        window = std::make_unique<QWidget>();
        window->resize(900, 600);
        PairAppleTVSheet::follow(shareService(model, &AppModel::appleTVPairing), model->registry(),
                                 window.get());
        window->show();
    }
    void TearDown() override {
        model->appleTVPairing().setPairing(nullptr);
        runEventsUntil([&] { return !sheet(); });
        window.reset();
        runEvents();
        DevicectlCoreDeviceSource::setPairableOptionForTesting({});
    }

    // A TV on the network as CoreDevice on this computer knows it: it shows
    // `code` while it waits to be paired.
    void addTV(const std::string& udid, const std::string& identifier, const std::string& name, bool paired,
               const std::string& code) {
        writeFile(tvFile(udid), nlohmann::json{{"udid", udid},
                                               {"identifier", identifier},
                                               {"name", name},
                                               {"deviceType", "appleTV"},
                                               {"platform", "tvOS"},
                                               {"productType", "AppleTV14,1"},
                                               {"pairingState", paired ? "paired" : "unpaired"},
                                               {"pairingCode", code},
                                               {"pid", static_cast<int>(::getpid())}}
                                    .dump());
    }
    void addDen() { addTV("TV-NEW", "CD-TV-NEW", "Den", false, "4821"); }
    fs::path tvFile(const std::string& udid) const { return macState.path() / "coredevice" / (udid + ".json"); }
    std::string pairingState(const std::string& udid) const {
        return nlohmann::json::parse(readFile(tvFile(udid))).value("pairingState", "");
    }

    // The sheet on screen, if any.
    PairAppleTVSheet* sheet() const {
        if (!window) return nullptr;
        for (auto* shown : window->findChildren<PairAppleTVSheet*>())
            if (shown->isVisible()) return shown;
        return nullptr;
    }
    // Starts a pairing from the menu and waits for its sheet.
    PairAppleTVSheet* openSheet() {
        model->appleTVPairing().pair(std::nullopt);
        EXPECT_TRUE(runEventsUntil([&] { return sheet() != nullptr; }));
        return sheet();
    }
    bool stepIs(const TVStep& step) {
        return runEventsUntil([&] { return sheet() && sheet()->pairing()->step() == step; });
    }
    // Lists CoreDevice again until `done` holds. Each look runs on a thread
    // of its own, and one started earlier (the sheet's, or one asked for
    // before the folder changed) may end after the newest and bring back
    // what the folder no longer holds: every change of the device list that
    // leaves `done` false is met with one more look.
    bool lookUntil(const std::function<bool()>& done) {
        const Connection again = registry->allDevicesChanged().connect([&](const std::vector<DeviceRecord>&) {
            if (!done()) registry->lookForAppleTVs();
        });
        registry->lookForAppleTVs();
        return runEventsUntil(done, std::chrono::seconds(60));
    }
    bool listsNoTV() const { return registry->pairableTVs().empty() && registry->pairedTVs().empty(); }

    // The rows of the list, each "name / detail" and its Pair button.
    static std::vector<std::pair<QString, QPushButton*>> rows(PairAppleTVSheet* shown) {
        std::vector<std::pair<QString, QPushButton*>> found;
        if (!shown->candidateList()->isVisibleTo(shown)) return found;
        for (auto* button : shown->candidateList()->findChildren<QPushButton*>()) {
            QStringList texts;
            for (auto* label : button->parentWidget()->findChildren<QLabel*>())
                if (!label->text().isEmpty()) texts << label->text();
            found.emplace_back(texts.join(" / "), button);
        }
        return found;
    }
    static QStringList rowTexts(PairAppleTVSheet* shown) {
        QStringList texts;
        for (const auto& [text, button] : rows(shown)) texts << text;
        return texts;
    }
    // Waits for the list to offer a TV of this name and presses its Pair.
    bool pairRow(const QString& text) {
        QPushButton* pair = nullptr;
        if (!runEventsUntil([&] {
                for (const auto& [shown, button] : sheet() ? rows(sheet()) : decltype(rows(nullptr)){})
                    if (shown == text) pair = button;
                return pair != nullptr;
            }))
            return false;
        QTest::mouseClick(pair, Qt::LeftButton);
        return true;
    }
    static void pressButton(PairAppleTVSheet* shown, const QString& title) {
        for (auto* button : shown->buttons())
            if (button->text() == title) return QTest::mouseClick(button, Qt::LeftButton);
        ADD_FAILURE() << "no button " << title.toStdString();
    }

    // What the sheet shows: title, subtitle, the buttons (a disabled one in
    // brackets) and which content is visible.
    static std::string shows(PairAppleTVSheet* shown) {
        QStringList buttons;
        for (auto* button : shown->buttons())
            buttons << (button->isEnabled() ? button->text() : "[" + button->text() + "]");
        QStringList content;
        if (shown->candidateList()->isVisibleTo(shown)) content << "list";
        if (shown->searchingView()->isVisibleTo(shown)) content << "searching";
        if (shown->codeField()->isVisibleTo(shown)) content << (shown->codeField()->isEnabled() ? "code" : "[code]");
        return (shown->titleLabel()->text() + " | " + shown->subtitleLabel()->text() + " | " + buttons.join(", ") +
                " | " + content.join(", "))
            .toStdString();
    }
};

}  // namespace

TEST_F(PairAppleTVSheetFixture, EachStepShowsItsTextsButtonsAndContent) {
    struct Case {
        const char* what;
        std::function<void(PairAppleTVSheetFixture&)> reach;
        std::string shows;
    };
    auto pickDen = [](PairAppleTVSheetFixture& f) {
        f.addDen();
        f.registry->lookForAppleTVs();
        ASSERT_TRUE(f.pairRow("Den / Apple TV 4K (3rd generation)")) << shows(f.sheet());
        ASSERT_TRUE(f.stepIs(AppleTVPairingModel::Code{"Den"}));
    };
    auto type = [](PairAppleTVSheetFixture& f, const char* code) { QTest::keyClicks(f.sheet()->codeField(), code); };
    const Case cases[] = {
        {"choosing with no TV to pair: the search", [](PairAppleTVSheetFixture&) {},
         "Pair an Apple TV | " + choosingText.toStdString() + " | Cancel | searching"},
        {"choosing with a TV that waits: the list",
         [](PairAppleTVSheetFixture& f) {
             f.addDen();
             f.registry->lookForAppleTVs();
             ASSERT_TRUE(runEventsUntil([&] { return !rowTexts(f.sheet()).isEmpty(); }));
             EXPECT_EQ(rowTexts(f.sheet()), QStringList{"Den / Apple TV 4K (3rd generation)"});
         },
         "Pair an Apple TV | " + choosingText.toStdString() + " | Cancel | list"},
        {"a TV picked, nothing typed", pickDen,
         "Enter the Code Den Shows | The code is on the TV's screen now. | Cancel, [Pair] | code"},
        {"blanks only: Pair stays off and Return does nothing",
         [&](PairAppleTVSheetFixture& f) {
             pickDen(f);
             type(f, "   ");
             QTest::keyClick(f.sheet()->codeField(), Qt::Key_Return);
             EXPECT_EQ(f.sheet()->pairing()->step(), TVStep(AppleTVPairingModel::Code{"Den"}));
         },
         "Enter the Code Den Shows | The code is on the TV's screen now. | Cancel, [Pair] | code"},
        {"a code typed",
         [&](PairAppleTVSheetFixture& f) {
             pickDen(f);
             type(f, " 4 8");
             EXPECT_EQ(f.sheet()->pairing()->code(), " 4 8");
         },
         "Enter the Code Den Shows | The code is on the TV's screen now. | Cancel, Pair | code"},
        {"the code sent: a second Return does nothing",
         [&](PairAppleTVSheetFixture& f) {
             pickDen(f);
             type(f, "4821");
             QTest::keyClick(f.sheet()->codeField(), Qt::Key_Return);
             QTest::keyClick(f.sheet(), Qt::Key_Return);
             EXPECT_EQ(f.sheet()->pairing()->step(), TVStep(AppleTVPairingModel::Finishing{"Den"}));
         },
         "Enter the Code Den Shows | Pairing… | Cancel, [Pairing…] | [code]"},
        {"paired",
         [&](PairAppleTVSheetFixture& f) {
             pickDen(f);
             type(f, "4821");
             QTest::keyClick(f.sheet()->codeField(), Qt::Key_Return);
             ASSERT_TRUE(f.stepIs(AppleTVPairingModel::Paired{"Den"}));
         },
         "Den Is Paired | Tolvane mirrors it over your network. Turn on Developer Mode on the Apple TV if it asks. | "
         "Done | "},
        {"failed",
         [&](PairAppleTVSheetFixture& f) {
             pickDen(f);
             type(f, "1111");
             pressButton(f.sheet(), "Pair");
             ASSERT_TRUE(f.stepIs(AppleTVPairingModel::Failed{"The PIN didn't match the one shown on the device."}));
         },
         "Couldn't Pair | The PIN didn't match the one shown on the device. | Cancel, Try Again | "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(macState.path() / "coredevice");
        ASSERT_TRUE(lookUntil([&] { return listsNoTV(); }));
        auto* shown = openSheet();
        ASSERT_TRUE(shown);
        c.reach(*this);
        ASSERT_EQ(sheet(), shown);
        EXPECT_EQ(shows(shown), c.shows);
        // As wide as always, as tall as the step needs.
        EXPECT_EQ(shown->width(), 440);
        EXPECT_GE(shown->height(), shown->layout()->minimumSize().height());
        model->appleTVPairing().setPairing(nullptr);
        ASSERT_TRUE(runEventsUntil([&] { return !sheet(); }));
    }
}

TEST_F(PairAppleTVSheetFixture, TheCodeTheTVShowsPairsItAndTheNewTVIsSelected) {
    addTV("TV-OLD", "CD-TV-OLD", "Living Room", true, "");
    addDen();
    auto* shown = openSheet();
    ASSERT_TRUE(pairRow("Den / Apple TV 4K (3rd generation)")) << shows(shown);
    EXPECT_TRUE(runEventsUntil([&] { return shown->codeField()->hasFocus(); })) << "the field takes the focus";
    // Typed with blanks between the digits, sent without them.
    QTest::keyClicks(shown->codeField(), " 48 21 ");
    QTest::keyClick(shown->codeField(), Qt::Key_Return);
    ASSERT_TRUE(stepIs(AppleTVPairingModel::Paired{"Den"})) << shows(shown);
    EXPECT_EQ(pairingState("TV-NEW"), "paired");

    // The app model finds the TV paired in the device list and selects it.
    ASSERT_TRUE(runEventsUntil([&] { return model->selectedUDID().get() == std::optional<std::string>("TV-NEW"); }));
    const auto tv = registry->device("TV-NEW");
    ASSERT_TRUE(tv && tv->tv);
    EXPECT_TRUE(tv->tv->pairedWithMac);

    // Return presses Done, which closes the sheet and ends the pairing.
    QTest::keyClick(shown, Qt::Key_Return);
    EXPECT_TRUE(runEventsUntil([&] { return !sheet(); }));
    EXPECT_EQ(model->appleTVPairing().pairing().get(), nullptr);
}

TEST_F(PairAppleTVSheetFixture, AWrongCodeFailsAndTryAgainLeadsBackToTheCode) {
    addDen();
    auto* shown = openSheet();
    ASSERT_TRUE(pairRow("Den / Apple TV 4K (3rd generation)"));
    QTest::keyClicks(shown->codeField(), "1234");
    pressButton(shown, "Pair");
    ASSERT_TRUE(stepIs(AppleTVPairingModel::Failed{"The PIN didn't match the one shown on the device."}));
    EXPECT_EQ(shown->titleLabel()->text(), "Couldn't Pair");
    EXPECT_EQ(pairingState("TV-NEW"), "unpaired");

    // Try Again (Return) goes back to the choice, where the TV is offered.
    QTest::keyClick(shown, Qt::Key_Return);
    ASSERT_TRUE(stepIs(AppleTVPairingModel::Choosing{}));
    EXPECT_EQ(shown->titleLabel()->text(), "Pair an Apple TV");
    ASSERT_TRUE(runEventsUntil([&] { return !rowTexts(shown).isEmpty(); }));
    // Wherever the focus was, the field takes it when it appears.
    auto* cancel = shown->buttons().front();
    cancel->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return cancel->hasFocus(); }));
    shown->pairing()->pair(*registry->device("TV-NEW"));
    ASSERT_TRUE(stepIs(AppleTVPairingModel::Code{"Den"}));
    EXPECT_TRUE(runEventsUntil([&] { return shown->codeField()->hasFocus(); }));
    EXPECT_EQ(shown->codeField()->text(), "") << "the wrong code is gone";
    QTest::keyClicks(shown->codeField(), "4821");
    QTest::keyClick(shown->codeField(), Qt::Key_Return);
    ASSERT_TRUE(stepIs(AppleTVPairingModel::Paired{"Den"})) << shows(shown);
    EXPECT_EQ(pairingState("TV-NEW"), "paired");
}

TEST_F(PairAppleTVSheetFixture, ATVNamedLikeAPairedOneIsOfferedWithANoteAndPairs) {
    addTV("TV-OLD", "CD-TV-OLD", "Living Room", true, "");
    // It advertises itself under its CoreDevice identifier alone.
    addTV("CD-TV-TWIN", "CD-TV-TWIN", "Living Room", false, "5150");
    auto* shown = openSheet();
    ASSERT_TRUE(runEventsUntil([&] { return !rowTexts(shown).isEmpty(); }));
    EXPECT_EQ(rowTexts(shown), QStringList{"Living Room / An Apple TV with this name is paired already"});

    // One that shows up while the sheet is open, where the device list has
    // nothing new to show, is offered too.
    addTV("CD-TV-TRIPLET", "CD-TV-TRIPLET", "Living Room", false, "6000");
    registry->lookForAppleTVs();
    ASSERT_TRUE(runEventsUntil([&] { return rowTexts(shown).size() == 2; })) << rowTexts(shown).join("; ").toStdString();
    ASSERT_TRUE(pairRow("Living Room / An Apple TV with this name is paired already"));
    ASSERT_TRUE(stepIs(AppleTVPairingModel::Code{"Living Room"}));
    ASSERT_TRUE(shown->pairing()->target());
    ASSERT_EQ(shown->pairing()->target()->identifier.text(), "CD-TV-TWIN");
    QTest::keyClicks(shown->codeField(), "5150");
    QTest::keyClick(shown->codeField(), Qt::Key_Return);
    ASSERT_TRUE(stepIs(AppleTVPairingModel::Paired{"Living Room"})) << shows(shown);
    EXPECT_EQ(pairingState("CD-TV-TWIN"), "paired");
}

TEST_F(PairAppleTVSheetFixture, EscapeAndReturnCloseTheSheetWhereItsStepSays) {
    struct Case {
        const char* what;
        const char* code;  // typed and sent; none stays at code entry
        Qt::Key key;
        bool closes;
    };
    const Case cases[] = {
        {"Escape in code entry", nullptr, Qt::Key_Escape, true},
        {"Escape once paired, where there is no Cancel", "4821", Qt::Key_Escape, false},
        {"Return once paired presses Done", "4821", Qt::Key_Return, true},
        {"Escape after a failure", "0000", Qt::Key_Escape, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        addDen();
        auto* shown = openSheet();
        ASSERT_TRUE(pairRow("Den / Apple TV 4K (3rd generation)"));
        ASSERT_TRUE(stepIs(AppleTVPairingModel::Code{"Den"}));
        if (c.code) {
            QTest::keyClicks(shown->codeField(), c.code);
            QTest::keyClick(shown->codeField(), Qt::Key_Return);
            ASSERT_TRUE(runEventsUntil([&] {
                const auto& step = shown->pairing()->step();
                return std::holds_alternative<AppleTVPairingModel::Paired>(step) ||
                       std::holds_alternative<AppleTVPairingModel::Failed>(step);
            }));
        }
        QTest::keyClick(shown, c.key);
        if (c.closes) {
            EXPECT_TRUE(runEventsUntil([&] { return !sheet(); }));
            EXPECT_EQ(model->appleTVPairing().pairing().get(), nullptr);
        } else {
            runEvents();
            EXPECT_EQ(sheet(), shown);
            EXPECT_NE(model->appleTVPairing().pairing().get(), nullptr);
        }
        model->appleTVPairing().setPairing(nullptr);
        ASSERT_TRUE(runEventsUntil([&] { return !sheet(); }));
    }
}

TEST_F(PairAppleTVSheetFixture, CancelWhilePairingAbandonsTheRun) {
    // The window's sheet, and a sheet opened over a pairing of its own: the
    // sheet itself ends the run as it goes.
    for (const bool ownPairing : {false, true}) {
        SCOPED_TRACE(ownPairing ? "a pairing of its own" : "the app model's pairing");
        addDen();
        PairAppleTVSheet* shown = nullptr;
        if (ownPairing) {
            registry->lookForAppleTVs();
            shown = PairAppleTVSheet::open(model->registry(), std::make_shared<AppleTVPairingModel>(registry),
                                           window.get());
        } else {
            shown = openSheet();
        }
        ASSERT_TRUE(shown);
        ASSERT_TRUE(pairRow("Den / Apple TV 4K (3rd generation)"));
        ASSERT_TRUE(stepIs(AppleTVPairingModel::Code{"Den"}));
        auto pairing = shown->pairing();
        pressButton(shown, "Cancel");
        EXPECT_TRUE(runEventsUntil([&] { return !sheet(); }));
        EXPECT_EQ(model->appleTVPairing().pairing().get(), nullptr);
        // The run is over: a code now reaches no tool.
        pairing->setCode("4821");
        pairing->submit();
        EXPECT_EQ(pairing->step(), TVStep(AppleTVPairingModel::Code{"Den"}));
        EXPECT_EQ(pairingState("TV-NEW"), "unpaired");
    }
}

TEST_F(PairAppleTVSheetFixture, ALongSearchAddsTheHintAndAFoundTVReplacesIt) {
    ScopedManualClock clock;
    auto* shown = openSheet();
    ASSERT_TRUE(shown->searchingView()->isVisibleTo(shown));
    EXPECT_FALSE(shown->searchingHint()->isVisibleTo(shown));
    // The list's refresh and the hint's wait.
    ASSERT_TRUE(clock->waitForSleepers(2));
    clock->advance(std::chrono::seconds(9));
    runEvents();
    EXPECT_FALSE(shown->searchingHint()->isVisibleTo(shown));
    clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(runEventsUntil([&] { return shown->searchingHint()->isVisibleTo(shown); }));

    // The next refresh finds a TV: the list replaces the search and its hint.
    addDen();
    clock->advance(std::chrono::seconds(2));
    ASSERT_TRUE(runEventsUntil([&] { return !rowTexts(shown).isEmpty(); }));
    EXPECT_FALSE(shown->searchingView()->isVisibleTo(shown));
}

TEST_F(PairAppleTVSheetFixture, ASearchCutShortBringsTheHintBackAtOnce) {
    ScopedManualClock clock;
    auto* shown = openSheet();
    ASSERT_TRUE(clock->waitForSleepers(2));
    addDen();
    registry->lookForAppleTVs();
    ASSERT_TRUE(runEventsUntil([&] { return !rowTexts(shown).isEmpty(); }));

    // The TV goes before ten seconds passed: the search is back with its hint.
    fs::remove(tvFile("TV-NEW"));
    ASSERT_TRUE(lookUntil([&] { return shown->searchingView()->isVisibleTo(shown); }));
    EXPECT_TRUE(shown->searchingHint()->isVisibleTo(shown));
}

TEST_F(PairAppleTVSheetFixture, TheWindowShowsOneSheetForEachPairingAndClosingItEndsThePairing) {
    auto* first = openSheet();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->parentWidget(), window.get());
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    EXPECT_EQ(first->pairing(), model->appleTVPairing().pairing().get());
    EXPECT_EQ(window->findChildren<PairAppleTVSheet*>().size(), 1);

    // Another pairing put in its place gets a sheet of its own and stays.
    auto other = std::make_shared<AppleTVPairingModel>(registry);
    model->appleTVPairing().setPairing(other);
    ASSERT_TRUE(runEventsUntil([&] { return sheet() && sheet()->pairing() == other; }));
    EXPECT_EQ(model->appleTVPairing().pairing().get(), other);

    // Closed by the model, then by its own Cancel.
    model->appleTVPairing().setPairing(nullptr);
    EXPECT_TRUE(runEventsUntil([&] { return !sheet(); }));
    auto* again = openSheet();
    ASSERT_TRUE(again);
    pressButton(again, "Cancel");
    EXPECT_TRUE(runEventsUntil([&] { return !sheet(); }));
    EXPECT_EQ(model->appleTVPairing().pairing().get(), nullptr);
}
