// Pairing an Apple TV from the app: one pairing at a time, counted once; a
// TV that waits to be paired is paired at once; once the pairing succeeds
// the registry is searched half a second apart, 20 times at most, and the
// new TV is selected when the device list shows it.
#include <algorithm>

#include "AppModelLifecycleHarness.h"
#include "FakeDeviceSources.h"
#include "LoggedErrors.h"
#include "TestSupport.h"
#include "appmodel/AppleTVPairingService.h"
#include "registry/AppleTVPairingModel.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using std::chrono::milliseconds;

struct AppModelTVPairing : AppModelLifecycleFixture {
    // A pairing runs the stand-in devicectl over a Mac of the test's own,
    // where no TV waits: the run fails, and nothing outside is read.
    TempDir macState;
    TempDir simHome;
    ScopedEnv xcrun{"TOLVANE_XCRUN", binPath("xcrun").string()};
    ScopedEnv macEnv{"TOLVANE_MAC_STATE", macState.path().string()};
    ScopedEnv simEnv{"TOLVANE_SIM_HOME", simHome.path().string()};
    std::shared_ptr<FakeCoreDeviceSource> coreDevices = std::make_shared<FakeCoreDeviceSource>();
    std::vector<std::string> features;
    const std::vector<CoreDeviceInfo> waiting{appleTVListing("TV-OLD", "Living Room", true),
                                              appleTVListing("TV-NEW", "Den TV", false)};
    const std::vector<CoreDeviceInfo> paired{appleTVListing("TV-OLD", "Living Room", true),
                                             appleTVListing("TV-NEW", "Den TV", true)};
    LoggedInfo logged;

    // A registry that lists CoreDevice's TVs.
    void adjustSources(DeviceRegistry::Sources& sources) override { sources.coreDeviceSource = coreDevices; }

    void SetUp() override {
        AppModelLifecycleFixture::SetUp();
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        coreDevices->listing.answerAll(waiting);
        registry->applyCoreDevices(waiting);
    }
    void TearDown() override {
        coreDevices->listing.close();
        AppModelLifecycleFixture::TearDown();
        // The model's end interrupts the tool a pairing still runs, whose
        // end is logged a moment later: into the next test's log, unless
        // this one waits for it.
        EXPECT_TRUE(waitUntil([&] { return toolRuns("manage pair started") == toolRuns("ended"); }, std::chrono::seconds(30)))
            << "a pairing's devicectl still runs";
    }

    // The pairing tool's runs the log tells of that `what` ("manage pair
    // started", "ended").
    std::size_t toolRuns(const std::string& what) const {
        const auto lines = logged.lines();
        return std::size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("Apple TV pairing: devicectl " + what);
        }));
    }

    // Serves the main thread until CoreDevice was listed `n` times.
    bool listedTimes(std::size_t n) {
        return MainQueue::runUntil([&] { return coreDevices->listing.returned() >= n; });
    }
    std::shared_ptr<AppleTVPairingModel> pairing() const { return model->appleTVPairing().pairing().get(); }
};

TEST_F(AppModelTVPairing, AGivenTVThatWaitsToBePairedIsPairedAtOnceAndASecondPairingIsIgnored) {
    ASSERT_TRUE(registry->device("TV-NEW"));
    model->appleTVPairing().pair(std::string("TV-NEW"));
    ASSERT_TRUE(pairing());
    EXPECT_EQ(pairing()->step(), AppleTVPairingModel::Step(AppleTVPairingModel::Code{"Den TV"}));
    ASSERT_TRUE(pairing()->target());
    EXPECT_EQ(pairing()->target()->identifier.text(), "CD-TV-NEW");
    EXPECT_EQ(pairing()->pairedBefore(), std::set{DeviceIdentifier("TV-OLD")});
    EXPECT_TRUE(listedTimes(1)) << "the TVs that can be paired are looked for";

    const auto open = pairing();
    model->appleTVPairing().pair(std::nullopt);
    model->appleTVPairing().pair(std::string("TV-NEW"));
    EXPECT_EQ(pairing(), open);
    EXPECT_EQ(features, std::vector<std::string>{"pair_apple_tv"});
}

TEST_F(AppModelTVPairing, AnyOtherStartOpensTheChoiceOfTVs) {
    registry->store(lifecyclePhone("PHONE", "Desk iPhone"));
    for (const std::optional<std::string>& udid :
         {std::optional<std::string>(), std::optional<std::string>("TV-OLD"), std::optional<std::string>("PHONE"),
          std::optional<std::string>("NOT-LISTED")}) {
        SCOPED_TRACE(udid.value_or("none"));
        model->appleTVPairing().pair(udid);
        ASSERT_TRUE(pairing());
        EXPECT_EQ(pairing()->step(), AppleTVPairingModel::Step(AppleTVPairingModel::Choosing{}));
        // The sheet closes.
        model->appleTVPairing().setPairing(nullptr);
    }
    EXPECT_EQ(features, std::vector<std::string>(4, "pair_apple_tv"));
}

TEST_F(AppModelTVPairing, ATVThatShowsUpByTheThirdSearchIsSelectedASecondAfterThePairing) {
    model->appleTVPairing().pair(std::string("TV-NEW"));
    ASSERT_TRUE(listedTimes(1));
    pairing()->onPaired("Den TV", pairing()->pairedBefore());

    ASSERT_TRUE(listedTimes(2));  // the first search looks again
    coreDevices->listing.answerAll(paired);
    clock->advance(milliseconds(500));
    ASSERT_TRUE(listedTimes(3));  // the second, whose listing has the TV paired
    ASSERT_TRUE(MainQueue::runUntil([&] { return registry->newlyPairedTV("Den TV", {DeviceIdentifier("TV-OLD")}).has_value(); }));
    EXPECT_EQ(model->selectedUDID().get(), std::nullopt);
    clock->advance(milliseconds(500));
    EXPECT_TRUE(MainQueue::runUntil([&] { return model->selectedUDID().get() == "TV-NEW"; }));
    EXPECT_TRUE(waitUntil([&] { return clock->sleepers() == 0; })) << "the search is over";
    EXPECT_EQ(coreDevices->listing.calls(), 3u);
}

TEST_F(AppModelTVPairing, ATVThatNeverShowsUpIsSearchedFor20TimesAndNothingIsSelected) {
    model->appleTVPairing().pair(std::string("TV-NEW"));
    ASSERT_TRUE(listedTimes(1));
    pairing()->onPaired("Den TV", pairing()->pairedBefore());
    for (std::size_t search = 1; search <= 20; ++search) {
        ASSERT_TRUE(listedTimes(1 + search)) << "search " << search;
        clock->advance(milliseconds(500));
    }
    EXPECT_TRUE(waitUntil([&] { return clock->sleepers() == 0; }));
    clock->advance(milliseconds(500));
    MainQueue::drain();
    EXPECT_EQ(coreDevices->listing.calls(), 21u);
    EXPECT_EQ(model->selectedUDID().get(), std::nullopt);
}

TEST_F(AppModelTVPairing, ATVThatCoreDeviceNoLongerListsFailsAtOnceWithWhatToDo) {
    DeviceRecord gone("TV-GONE", "Attic TV");
    AppleTVPairingModel lone(registry);
    lone.pair(gone);
    EXPECT_EQ(lone.step(), AppleTVPairingModel::Step(AppleTVPairingModel::Failed{
                               "Xcode's CoreDevice doesn't list Attic TV any more. Open Settings › Remotes and "
                               "Devices › Remote App and Devices on the Apple TV, then try again."}));
    EXPECT_FALSE(lone.target());
}

}  // namespace
