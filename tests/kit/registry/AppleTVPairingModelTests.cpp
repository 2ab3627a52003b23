// The Apple TV pairing sheet's model over a registry that lists CoreDevice's
// TVs, with each attempt a real run of the stand-in devicectl on a terminal
// of its own: the walk from choosing a TV through the code to the outcome,
// a second TV picked while the first attempt runs, and the refresh while
// the user chooses.
#include "registry/AppleTVPairingModel.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "RegistryHarness.h"
#include "devices/DeviceRecord.h"
#include "support/TestSupport.h"

namespace tolvane::testing {
namespace {

using Model = AppleTVPairingModel;

class AppleTVPairingModelTest : public RegistryHarness {
protected:
    void SetUp() override {
        RegistryHarness::SetUp();
        for (const auto& [udid, name, code] : {std::tuple{"TV-NEW", "Den", "4821"}, {"TV-ATTIC", "Attic", "7300"}})
            writeFile(macState.path() / "coredevice" / (std::string(udid) + ".json"),
                      nlohmann::json{{"udid", udid},
                                     {"identifier", std::string("CD-") + udid},
                                     {"name", name},
                                     {"deviceType", "appleTV"},
                                     {"platform", "tvOS"},
                                     {"pairingState", "unpaired"},
                                     {"pairingCode", code},
                                     {"pid", static_cast<int>(::getpid())}}
                          .dump());
    }
    void TearDown() override {
        if (model) model->close();
        model.reset();
        RegistryHarness::TearDown();
    }

    // A registry whose CoreDevice lists one paired TV and two that wait.
    void make(bool withCoreDevice = true) {
        auto s = scriptedSources();
        if (withCoreDevice) s.coreDeviceSource = core;
        registry = DeviceRegistry::create(s);
        core->listing.answerAll(listing);
        registry->applyCoreDevices(listing);
        model = std::make_shared<Model>(registry);
        // The registry's clock is a manual one, which the runs' timers wait
        // on too: a time-out far beyond what the tests advance.
        model->makePairing = [this](const std::string& identifier) {
            runs.push_back(AppleTVPairing::make(identifier, {binPath("xcrun").string(), {"devicectl"}, 100000}));
            return runs.back();
        };
        model->onPaired = [this](const std::string& name, const std::set<DeviceIdentifier>& before) {
            paired.emplace_back(name, before);
        };
    }
    DeviceRecord tv(const std::string& udid) { return *registry->device(udid); }
    // A run's end is judged 0.2 s (on the manual clock) after the tool ended.
    bool until(const std::function<bool()>& pred) {
        return MainQueue::runUntil(
            [&] {
                clock->advance(std::chrono::milliseconds(100));
                return pred();
            },
            std::chrono::seconds(20));
    }
    bool stepIs(const Model::Step& step) {
        return until([&] { return model->step() == step; });
    }
    std::string pairingState(const std::string& udid) {
        return nlohmann::json::parse(readFile(macState.path() / "coredevice" / (udid + ".json")))
            .value("pairingState", "");
    }

    TempDir macState;
    TempDir simHome;
    ScopedEnv macEnv{"TOLVANE_MAC_STATE", macState.path().string()};
    ScopedEnv simEnv{"TOLVANE_SIM_HOME", simHome.path().string()};
    const std::vector<CoreDeviceInfo> listing{appleTVListing("TV-OLD", "Living Room", true),
                                              appleTVListing("TV-NEW", "Den", false), appleTVListing("TV-ATTIC", "Attic", false)};
    std::shared_ptr<Model> model;
    std::vector<std::shared_ptr<AppleTVPairing>> runs;
    std::vector<std::pair<std::string, std::set<DeviceIdentifier>>> paired;
};

TEST_F(AppleTVPairingModelTest, FromChoosingThroughTheCodeToThePairedTV) {
    make();
    EXPECT_EQ(model->step(), Model::Step(Model::Choosing{}));
    std::vector<std::string> candidates;
    for (const auto& record : model->candidates()) candidates.push_back(record.udid.text());
    std::sort(candidates.begin(), candidates.end());
    EXPECT_EQ(candidates, (std::vector<std::string>{"TV-ATTIC", "TV-NEW"}));

    model->setCode("stale");
    model->pair(tv("TV-NEW"));
    EXPECT_EQ(model->step(), Model::Step(Model::Code{"Den"}));
    EXPECT_EQ(model->code(), "");
    EXPECT_EQ(model->target(), (Model::Target{DeviceIdentifier("TV-NEW"), DeviceIdentifier("CD-TV-NEW"), "Den"}));
    EXPECT_EQ(model->pairedBefore(), std::set{DeviceIdentifier("TV-OLD")});

    // Blanks alone send nothing.
    model->setCode("   ");
    model->submit();
    EXPECT_EQ(model->step(), Model::Step(Model::Code{"Den"}));

    const auto listedBefore = core->listing.calls();
    model->setCode(" 48 21 ");
    model->submit();
    EXPECT_EQ(model->step(), Model::Step(Model::Finishing{"Den"}));
    ASSERT_TRUE(stepIs(Model::Paired{"Den"}));
    EXPECT_EQ(pairingState("TV-NEW"), "paired");
    EXPECT_EQ(paired, (std::vector<std::pair<std::string, std::set<DeviceIdentifier>>>{{"Den", {DeviceIdentifier("TV-OLD")}}}));
    EXPECT_TRUE(MainQueue::runUntil([&] { return core->listing.calls() > listedBefore; }))
        << "CoreDevice is asked for the TV just paired";

    // Outside code entry, submitting does nothing.
    model->setCode("1111");
    model->submit();
    EXPECT_EQ(model->step(), Model::Step(Model::Paired{"Den"}));
    model->tryAgain();
    EXPECT_EQ(model->step(), Model::Step(Model::Choosing{}));
    EXPECT_EQ(model->code(), "");
    EXPECT_EQ(runs.size(), 1u);
}

TEST_F(AppleTVPairingModelTest, ASecondTVPickedMidwayTakesOverAndTheFirstRunsEndIsIgnored) {
    make();
    model->pair(tv("TV-NEW"));
    model->pair(tv("TV-ATTIC"));
    EXPECT_EQ(model->step(), Model::Step(Model::Code{"Attic"}));
    // The first run's cancelled end arrives (nothing else holds the run
    // once its outcome was handled) and changes nothing.
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_TRUE(until([&] { return runs[0].use_count() == 1; }));
    EXPECT_EQ(model->step(), Model::Step(Model::Code{"Attic"}));

    model->setCode("4821");  // Den's code, not Attic's
    model->submit();
    ASSERT_TRUE(stepIs(Model::Failed{"The PIN didn't match the one shown on the device."}));
    EXPECT_EQ(pairingState("TV-NEW"), "unpaired");
    EXPECT_EQ(pairingState("TV-ATTIC"), "unpaired");
    EXPECT_TRUE(paired.empty());
    model->tryAgain();
    EXPECT_EQ(model->step(), Model::Step(Model::Choosing{}));
    EXPECT_EQ(model->code(), "");

    // A TV that CoreDevice no longer lists fails at once, with no run.
    model->pair(DeviceRecord("TV-GONE", "Garage"));
    EXPECT_EQ(model->step(),
              Model::Step(Model::Failed{"Xcode's CoreDevice doesn't list Garage any more. Open Settings › Remotes and "
                                        "Devices › Remote App and Devices on the Apple TV, then try again."}));
    EXPECT_EQ(runs.size(), 2u);
}

TEST_F(AppleTVPairingModelTest, WhileChoosingCoreDeviceIsListedEveryTwoSecondsByOneLoop) {
    make();
    auto listedTimes = [&](std::size_t n) { return MainQueue::runUntil([&] { return core->listing.calls() == n; }); };
    const auto start = core->listing.calls();
    model->startLooking();
    model->startLooking();
    ASSERT_TRUE(listedTimes(start + 1)) << "the first pass at once";
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advance(std::chrono::seconds(2));
    ASSERT_TRUE(listedTimes(start + 2));
    ASSERT_TRUE(clock->waitForSleepers(1));
    EXPECT_EQ(clock->sleepers(), 1) << "one loop";

    // Past choosing (here a failed attempt) the loop goes on without listing.
    model->pair(DeviceRecord("TV-GONE", "Garage"));
    const auto listed = core->listing.calls();
    clock->advance(std::chrono::seconds(2));
    ASSERT_TRUE(clock->waitForSleepers(1));
    MainQueue::drain();
    EXPECT_EQ(core->listing.calls(), listed);

    model->close();
    EXPECT_TRUE(waitUntil([&] { return clock->sleepers() == 0; })) << "closing ends the loop";
    model->tryAgain();  // back to choosing, which asks CoreDevice once
    ASSERT_TRUE(listedTimes(listed + 1));
    model->startLooking();
    ASSERT_TRUE(listedTimes(listed + 2)) << "a new loop after close";
}

TEST_F(AppleTVPairingModelTest, WithoutACoreDeviceSourceTheLoopOnlySleeps) {
    make(false);
    model->startLooking();
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advance(std::chrono::seconds(2));
    ASSERT_TRUE(clock->waitForSleepers(1));
    MainQueue::drain();
    EXPECT_EQ(core->listing.calls(), 0u);
}

}  // namespace
}  // namespace tolvane::testing
