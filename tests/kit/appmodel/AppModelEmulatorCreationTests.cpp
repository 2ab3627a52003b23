// Emulators made and changed through the app: an agent's emulator takes an
// AVD name free of every AVD on disk and every listed emulator, and one that
// doesn't start is removed for good; duplicating, wiping and deleting refuse
// while the emulator runs, starts or stops; a deleted AVD goes to the Trash
// and a selection of it ends.
#include <cstddef>
#include <filesystem>
#include <new>

#include "android/ADB.h"
#include "android/AndroidDeviceProfile.h"
#include "android/AndroidEmulatorCreator.h"
#include "android/AndroidEmulatorDefinition.h"
#include "android/AndroidInstallItem.h"
#include "android/AndroidPackageInstalling.h"
#include "android/AndroidSystemImage.h"
#include "AppModelEmulatorsHarness.h"
#include "appmodel/AgentDeviceRecords.h"
#include "appmodel/AndroidSDKService.h"
#include "appmodel/EmulatorCreationService.h"
#include "toolbase/AgentHost.h"
#include "tools/AppTools.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace fs = std::filesystem;

namespace {

// Downloads that last until they are cancelled.
class EndlessInstaller : public AndroidPackageInstalling {
public:
    void install(const AndroidInstallItem&, const fs::path&, const Progress&) override { waits.call(); }
    void discard(const AndroidInstallItem&) override {}
    ScriptedCalls<int> waits;
};

struct AppModelEmulatorCreation : AppModelEmulatorsFixture {
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    fs::path home = dir / "avd";
    AndroidDeviceProfile profile = *AndroidDeviceProfile::model("Pixel 9");
    AndroidSystemImage image{35, 0, AndroidSystemImage::Services::googleAPIs, "x86_64"};

    void SetUp() override {
        AppModelEmulatorsFixture::SetUp();
        model->emulatorCreation().avdHome = [this] { return home; };
    }
    // An AVD on disk, made as the app makes one.
    void writeAVD(const std::string& avd, const std::string& name) {
        AndroidEmulatorDefinition spec;
        spec.name = name;
        spec.avdName = avd;
        spec.profile = profile;
        spec.image = image;
        spec.write(home);
    }
    bool onDisk(const std::string& avd) { return fs::exists(home / (avd + ".ini")) || fs::exists(home / (avd + ".avd")); }
    // The sheet's creator, over an SDK in the test's folder whose AVDs are
    // `home`, and one job that needs one package.
    std::shared_ptr<AndroidEmulatorCreator> sheetCreator(
        std::shared_ptr<AndroidPackageInstalling> installer) {
        model->androidSDK().locateSDK = [sdkRoot = sdkRoot, home = home] {
            AndroidSDK sdk;
            sdk.installRoot = sdkRoot;
            sdk.avdHome = home;
            return sdk;
        };
        return model->emulatorCreation().creator = AndroidEmulatorCreator::make(
                   std::move(installer), model->androidSDK().locateSDK, [] { return 0.0; }, false);
    }
    void createOnTheSheet() { createOnTheSheet(model->emulatorCreation()); }
    void createOnTheSheet(EmulatorCreationService& service) {
        AndroidEmulatorDefinition spec;
        spec.name = "Pixel 9";
        spec.avdName = "Pixel_9";
        spec.profile = profile;
        spec.image = image;
        AndroidInstallItem item(
            "system-images;android-35;google_apis;x86_64", "Google APIs Intel x86_64 Atom System Image",
            "http://127.0.0.1:9/x86_64-35_r09.zip", 1000, "0123456789abcdef0123456789abcdef01234567",
            "system-images/android-35/google_apis/x86_64", std::string("android-sdk-license"), std::nullopt);
        service.createEmulator(spec, {item}, {{"android-sdk-license", "Terms and Conditions"}}, false);
    }
    fs::path sdkRoot = dir / "sdk";
};

}  // namespace

TEST_F(AppModelEmulatorCreation, AnAgentsEmulatorTakesANameNoAVDOnDiskNorListedEmulatorHasAndIsStarted) {
    writeAVD("Pixel_9", "Pixel 9");
    showEmulators({harnessEmulator("Pixel_9_2", AndroidEmulator::State::shutdown)});
    emulatorOps->boots.answerAll("emulator-5554");
    std::string avd;
    offMain([&] { avd = model->emulatorCreation().createEmulator(profile, image, "Pixel 9"); });
    EXPECT_EQ(avd, "Pixel_9_3");
    EXPECT_TRUE(onDisk(avd));
    EXPECT_TRUE(model->agentHost().isAgentEmulator(avd));
    EXPECT_TRUE(model->emulatorCreation().createdEmulators().get().contains(avd));
    EXPECT_EQ(emulatorOps->count("start " + avd), 1u);
    EXPECT_EQ(features, (std::vector<std::string>{"create_emulator", "start_emulator"}));
}

TEST_F(AppModelEmulatorCreation, AnAgentsEmulatorThatDoesNotStartIsDeletedForGood) {
    emulatorOps->startFails = true;
    const auto text = failure([&] { model->emulatorCreation().createEmulator(profile, image, "Pixel 9"); });
    EXPECT_EQ(text, "Pixel 9 didn't start, so it was deleted again: The emulator quit at once.");
    EXPECT_FALSE(onDisk("Pixel_9"));
    EXPECT_FALSE(fs::exists(dir / "data" / "Trash")) << "removed, not trashed";
    EXPECT_FALSE(model->agentHost().isAgentEmulator("Pixel_9"));
    EXPECT_FALSE(model->emulatorCreation().createdEmulators().get().contains("Pixel_9"));
}

TEST_F(AppModelEmulatorCreation, AnEmulatorThatRunsStartsOrStopsIsNotTouched) {
    writeAVD("Pixel_9", "Pixel 9");
    writeAVD("Spare_Phone", "Spare Phone");
    showEmulators({harnessEmulator("Pixel_9", AndroidEmulator::State::booted, "emulator-5554")});
    model->setSimulatorStarting("Spare_Phone", true);
    struct Case {
        std::string avd;
        std::string text;
    };
    for (const auto& one : {Case{"Pixel_9", "Pixel 9 is running: shut it down first."},
                            Case{"Spare_Phone", "Spare Phone is running: shut it down first."}}) {
        SCOPED_TRACE(one.avd);
        EXPECT_EQ(failure([&] { model->emulatorCreation().duplicateEmulator(one.avd); }), one.text);
        EXPECT_EQ(failure([&] { model->emulatorCreation().wipeEmulatorData(one.avd); }), one.text);
        EXPECT_EQ(failure([&] { model->emulatorCreation().deleteEmulator(one.avd); }), one.text);
        EXPECT_TRUE(onDisk(one.avd));
    }
}

TEST_F(AppModelEmulatorCreation, ADuplicateIsShownAndADeletedAVDGoesToTheTrashAndLeavesTheSelection) {
    writeAVD("Pixel_9", "Pixel 9");
    showEmulators({harnessEmulator("Pixel_9", AndroidEmulator::State::shutdown)});
    std::string copy;
    offMain([&] { copy = model->emulatorCreation().duplicateEmulator("Pixel_9"); });
    EXPECT_NE(copy, "Pixel_9");
    EXPECT_TRUE(onDisk(copy));

    model->agentRecords().rememberEmulator("Pixel_9", true);
    model->select(std::string("Pixel_9"));
    offMain([&] { model->emulatorCreation().wipeEmulatorData("Pixel_9"); });
    EXPECT_EQ(model->selectedUDID().get(), "Pixel_9") << "a wipe leaves the selection";

    offMain([&] { model->emulatorCreation().deleteEmulator("Pixel_9"); });
    EXPECT_FALSE(onDisk("Pixel_9"));
    EXPECT_TRUE(onDisk(copy));
    EXPECT_TRUE(fs::exists(dir / "data" / "Trash" / "files" / "Pixel_9.avd"));
    EXPECT_TRUE(fs::exists(dir / "data" / "Trash" / "info" / "Pixel_9.ini.trashinfo"));
    EXPECT_FALSE(model->selectedUDID().get());
    EXPECT_FALSE(model->agentHost().isAgentEmulator("Pixel_9"));
}

// "Deleted" is said only once the AVD is gone: what a program still writing
// there puts back after the move goes to the Trash too, and a move that
// leaves it where it was, without a word, fails the deletion.
TEST_F(AppModelEmulatorCreation, ADeletedAVDIsGoneWhenTheDeletionSaysSo) {
    writeAVD("Pixel_9", "Pixel 9");
    writeAVD("Spare_Phone", "Spare Phone");
    showEmulators({harnessEmulator("Pixel_9", AndroidEmulator::State::shutdown)});
    const auto intoTrash = model->emulatorCreation().moveToTrash;
    // The emulator's last state written after its folder was moved.
    bool wroteBack = false;
    model->emulatorCreation().moveToTrash = [&](const fs::path& item) {
        intoTrash(item);
        if (item.extension() == ".avd" && !std::exchange(wroteBack, true))
            writeFile(item / "phone" / "state.json", "{}");
    };
    offMain([&] { model->emulatorCreation().deleteEmulator("Pixel_9"); });
    EXPECT_TRUE(wroteBack);
    EXPECT_FALSE(onDisk("Pixel_9"));
    EXPECT_TRUE(fs::exists(dir / "data" / "Trash" / "files" / "Pixel_9.avd.2" / "phone" / "state.json"));

    model->emulatorCreation().moveToTrash = [](const fs::path&) {};
    const auto text = failure([&] { model->emulatorCreation().deleteEmulator("Spare_Phone"); });
    EXPECT_EQ(text, "Spare Phone is still on this computer: " + (home / "Spare_Phone.avd").string() +
                        " couldn't be moved away. Close whatever still uses it, then delete it again.");
    EXPECT_TRUE(onDisk("Spare_Phone"));
}

// manage_emulator's delete, as an agent calls it on a copy it made, round
// after round: when it answers, the AVD folder no longer holds the copy and
// the Trash does, each round.
TEST_F(AppModelEmulatorCreation, ManageEmulatorDeleteAnswersOnceTheFilesAreInTheTrash) {
    writeAVD("Pixel_9_API_35", "Pixel 9 API 35");
    const auto original = harnessEmulator("Pixel_9_API_35", AndroidEmulator::State::shutdown, std::nullopt,
                                          "Pixel 9 API 35");
    showEmulators({original});
    const auto trash = dir / "data" / "Trash";
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string copy;
        offMain([&] { copy = model->agentHost().duplicateEmulator(DeviceRecord(original)); });
        ASSERT_EQ(copy, "Pixel_9_API_35_2");
        showEmulators({original, harnessEmulator(copy, AndroidEmulator::State::shutdown, std::nullopt,
                                                 "Pixel 9 API 35 (2)")});
        std::string answer;
        offMain([&] {
            answer = TolvaneTools::manageEmulator({{"emulator", "Pixel 9 API 35 (2)"}, {"action", "delete"}},
                                                  model->agentHost(), {})
                         .at(0)
                         .text;
        });
        EXPECT_EQ(answer, "Deleted Pixel 9 API 35 (2): its files are in the Trash and it left Tolvane's list.");
        EXPECT_FALSE(fs::exists(home / "Pixel_9_API_35_2.avd"));
        EXPECT_FALSE(fs::exists(home / "Pixel_9_API_35_2.ini"));
        const std::string suffix = round == 1 ? "" : "." + std::to_string(round);
        EXPECT_TRUE(fs::exists(trash / "files" / ("Pixel_9_API_35_2.avd" + suffix) / "config.ini"));
        EXPECT_TRUE(fs::exists(trash / "files" / ("Pixel_9_API_35_2.ini" + suffix)));
        EXPECT_TRUE(fs::exists(trash / "info" / ("Pixel_9_API_35_2.avd" + suffix + ".trashinfo")));
        EXPECT_TRUE(onDisk("Pixel_9_API_35")) << "the original stays";
        showEmulators({original});
    }
}

TEST_F(AppModelEmulatorCreation, TheSheetsCreationAcceptsTheTermsListsItsJobAndACancelSelectsTheDefaultDevice) {
    auto installer = std::make_shared<EndlessInstaller>();
    sheetCreator(installer);
    registry->store(lifecyclePhone("00008140-000A1B2C3D4E5F60", "Kim's iPhone"));

    createOnTheSheet();
    EXPECT_TRUE(fs::exists(sdkRoot / "licenses" / "android-sdk-license"));
    EXPECT_EQ(model->selectedUDID().get(), "Pixel_9");
    EXPECT_EQ(model->emulatorCreation().emulatorJobs(), (std::vector<std::string>{"Pixel 9", "Pixel_9"}));
    EXPECT_EQ(features, std::vector<std::string>{"create_emulator"});

    model->emulatorCreation().cancelEmulatorCreation("Pixel_9");
    EXPECT_TRUE(model->emulatorCreation().emulatorJobs().empty());
    EXPECT_EQ(model->selectedUDID().get(), "00008140-000A1B2C3D4E5F60");
    installer->waits.close();
    MainQueue::drain();
}

TEST_F(AppModelEmulatorCreation, AFinishedJobIsListedAndStartedOnlyWhenAskedAsTheSelectedDevice) {
    showEmulators({harnessEmulator("Pixel_9", AndroidEmulator::State::shutdown),
                   harnessEmulator("Spare", AndroidEmulator::State::shutdown)});
    registry->hideEmulator("Spare");
    // The user is told once the emulator is listed and shown.
    std::vector<std::string> announced;
    model->emulatorCreation().notifyEmulatorReady = [&](const AndroidEmulatorCreator::Job& job) {
        announced.push_back(job.id + (registry->device(job.id) ? " listed" : " missing"));
    };
    AndroidEmulatorCreator::Job spare;
    spare.id = "Spare";
    offMain([&] { model->emulatorCreation().emulatorCreated(spare); });
    EXPECT_TRUE(model->emulatorCreation().createdEmulators().get().contains("Spare"));
    EXPECT_TRUE(registry->device("Spare")) << "shown again";
    EXPECT_EQ(announced, std::vector<std::string>{"Spare listed"});

    model->select(std::string("Pixel_9"));
    AndroidEmulatorCreator::Job pixel;
    pixel.id = "Pixel_9";
    pixel.startWhenReady = true;
    offMain([&] { model->emulatorCreation().emulatorCreated(pixel); });
    ASSERT_TRUE(serveUntil([&] { return model->emulatorBoots.contains("Pixel_9"); }));
    EXPECT_EQ(emulatorOps->count("start Pixel_9"), 1u);
    EXPECT_EQ(emulatorOps->count("start Spare"), 0u);
    EXPECT_TRUE(model->mirrorRequested().get().contains("Pixel_9")) << "started as the user's choice";
}

// The app quits during a download and a window still holds the creator: the
// download ends after the model has gone, the job is finished and handed
// over, and the hand-over finds no service to take it. Nothing reads the
// emulators again or tells of one made.
TEST_F(AppModelEmulatorCreation, AJobFinishingAfterTheModelHasGoneIsTakenByNothing) {
    auto installer = std::make_shared<EndlessInstaller>();
    const auto creator = sheetCreator(installer);
    model->emulatorCreation().receiveFinishedJobs();
    bool told = false;
    model->emulatorCreation().notifyEmulatorReady = [&](const AndroidEmulatorCreator::Job&) { told = true; };
    listEmulatorsLater({});
    createOnTheSheet();
    ASSERT_TRUE(installer->waits.waitForCalls(1)) << "the download began";
    const auto listings = android->listing.labels().size();

    model.reset();
    installer->waits.answer(0, 0);
    // The job leaves the list once its hand-over has returned.
    ASSERT_TRUE(serveUntil([&] { return creator->jobs().get().empty(); }));
    EXPECT_TRUE(onDisk("Pixel_9")) << "the job was finished";
    EXPECT_FALSE(told);
    EXPECT_EQ(android->listing.labels().size(), listings) << "the emulators were read again";
    MainQueue::drain();
}

// The same, with another service in the place of the one that went, as a
// freed service's memory is soon another object's: the late job must not
// note its emulator in the newcomer nor read the emulators through it. The
// download is held until the swap, so the job always finishes after it.
TEST_F(AppModelEmulatorCreation, AJobFinishingAfterItsServiceHasGoneLeavesTheServiceInItsPlaceAlone) {
    auto installer = std::make_shared<EndlessInstaller>();
    const auto creator = sheetCreator(installer);
    const auto needs = [&] {
        return EmulatorCreationService::Needs{
            registry, model->androidSDK(), [](const std::string&) {}, [] { return std::optional<std::string>(); },
            [](std::optional<std::string>) {}, [](const std::string&, bool) {}, [] {},
            [](const std::string&) { return false; }, [](const std::string&, bool, bool) {},
            [](const std::string&) {}, [](std::function<void()>) {}, [](const std::string&) {},
            [](const std::string&) {}};
    };
    // Both services live in this one place, one after the other.
    alignas(EmulatorCreationService) std::byte place[sizeof(EmulatorCreationService)];
    auto* service = new (place) EmulatorCreationService(needs());
    struct Ends {
        EmulatorCreationService*& service;
        ~Ends() {
            if (service) service->~EmulatorCreationService();
        }
    } ends{service};
    service->creator = creator;
    service->receiveFinishedJobs();
    listEmulatorsLater({});
    createOnTheSheet(*service);
    ASSERT_TRUE(installer->waits.waitForCalls(1)) << "the download began";
    const auto listings = android->listing.labels().size();

    service->~EmulatorCreationService();
    service = nullptr;
    service = new (place) EmulatorCreationService(needs());
    installer->waits.answer(0, 0);
    ASSERT_TRUE(serveUntil([&] { return creator->jobs().get().empty(); }));
    EXPECT_TRUE(onDisk("Pixel_9")) << "the job was finished";
    EXPECT_TRUE(service->createdEmulators().get().empty());
    EXPECT_EQ(android->listing.labels().size(), listings) << "the emulators were read again";
    MainQueue::drain();
}
