#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "android/AVDFiles.h"
#include "android/AndroidEmulatorCreator.h"
#include "android/AndroidInstallItem.h"
#include "android/AndroidPackageInstalling.h"
#include "android/AndroidRepository.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "logging/Redactor.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::readFile;
using tolvane::testing::TempDir;
using tolvane::testing::writeFile;
using Job = AndroidEmulatorCreator::Job;
using Case = Job::State::Case;
using Services = AndroidSystemImage::Services;
namespace fs = std::filesystem;

namespace {

// Installs packages the way the real installer leaves them (a folder with
// its source.properties under the SDK root), but only when the test lets
// each one finish; a cancelled install ends with the cancellation.
class GatedInstaller : public AndroidPackageInstalling {
public:
    void install(const AndroidInstallItem& item, const fs::path& sdkRoot, const Progress& progress) override {
        bool cancelled = false;
        auto wake = this_task::onCancelWake(mutex_, changed_, cancelled);
        std::unique_lock lock(mutex_);
        auto& package = packages_[item.path];
        ++package.calls;
        package.progress = progress;
        lock.unlock();
        progress(item.size / 2);
        lock.lock();
        // Counted as running from its first bytes until its files are in.
        ++package.running;
        changed_.notify_all();
        struct Ended {
            GatedInstaller& installer;
            Package& package;
            ~Ended() {
                std::lock_guard lock(installer.mutex_);
                --package.running;
                package.progress = nullptr;
                installer.changed_.notify_all();
            }
        };
        tolvane::testing::waitOn(changed_, lock, [&] { return package.release || (cancelled && !package.stubborn); });
        const auto failure = package.failure;
        const bool stopped = cancelled;
        lock.unlock();
        Ended ended{*this, package};
        if (stopped) {
            std::lock_guard counted(mutex_);
            ++package.cancelled;
            throw CancellationError();
        }
        if (failure) throw TolvaneError(*failure);
        progress(item.size);
        writeFile(sdkRoot / item.folder / "source.properties", "Pkg.Revision=1.0.0\n");
    }

    void discard(const AndroidInstallItem& item) override {
        std::lock_guard lock(mutex_);
        discarded_.push_back(item.path);
    }

    // Lets the running and later installs of the package finish (or fail).
    void release(const std::string& path, std::optional<std::string> failure = std::nullopt) {
        std::lock_guard lock(mutex_);
        packages_[path].release = true;
        packages_[path].failure = std::move(failure);
        changed_.notify_all();
    }
    // Holds later installs again.
    void hold(const std::string& path) {
        std::lock_guard lock(mutex_);
        packages_[path].release = false;
        packages_[path].failure.reset();
    }
    // A cancelled install of the package winds down only once released.
    void makeStubborn(const std::string& path) {
        std::lock_guard lock(mutex_);
        packages_[path].stubborn = true;
    }
    // Reports bytes for the package's running install, as a download would.
    void report(const std::string& path, std::int64_t bytes) {
        Progress progress;
        {
            std::lock_guard lock(mutex_);
            progress = packages_[path].progress;
        }
        ASSERT_TRUE(progress);
        progress(bytes);
    }
    // A stubborn install's cancellation goes through now.
    void unstick(const std::string& path) {
        std::lock_guard lock(mutex_);
        packages_[path].stubborn = false;
        changed_.notify_all();
    }
    void releaseAll() {
        std::lock_guard lock(mutex_);
        for (auto& [path, package] : packages_) {
            package.release = true;
            package.stubborn = false;
        }
        changed_.notify_all();
    }

    int calls(const std::string& path) { return read(path, &Package::calls); }
    int running(const std::string& path) { return read(path, &Package::running); }
    int cancelled(const std::string& path) { return read(path, &Package::cancelled); }
    int runningTotal() {
        std::lock_guard lock(mutex_);
        int total = 0;
        for (const auto& [path, package] : packages_) total += package.running;
        return total;
    }
    std::vector<std::string> discarded() {
        std::lock_guard lock(mutex_);
        return discarded_;
    }

private:
    struct Package {
        int calls = 0;
        int running = 0;
        int cancelled = 0;
        bool release = false;
        bool stubborn = false;
        std::optional<std::string> failure;
        Progress progress;
    };
    int read(const std::string& path, int Package::*field) {
        std::lock_guard lock(mutex_);
        return packages_[path].*field;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Package> packages_;
    std::vector<std::string> discarded_;
};

AndroidInstallItem installItem(const std::string& path, std::int64_t size, const std::string& sha1) {
    std::string folder = path;
    std::replace(folder.begin(), folder.end(), ';', '/');
    return AndroidInstallItem(path, path, "http://127.0.0.1:1/" + sha1 + ".zip", size, sha1, folder, std::nullopt,
                              std::nullopt);
}

const auto imageItem = installItem("system-images;android-36;google_apis;x86_64", 3000, "aa01");
const auto emulatorItem = installItem("emulator", 1000, "bb02");
const auto toolsItem = installItem("platform-tools", 400, "cc03");

AndroidEmulatorDefinition creationSpec(const std::string& id, const std::string& name) {
    return {name, id, *AndroidDeviceProfile::named("pixel_9"), AndroidSystemImage(36, 0, Services::googleAPIs, "x86_64"),
            AndroidHardware()};
}

class AndroidEmulatorCreatorTest : public ::testing::Test {
protected:
    const tolvane::testing::StandardDefaults standardDefaults;
    AndroidEmulatorCreatorTest() {
        // Writing an AVD registers its names under a salted tag: never the
        // user's own salt.
        Redactor::resetSaltForTesting();
        fs::create_directories(sdkRoot);
        AndroidSDK sdk;
        sdk.adb = "/usr/bin/adb";
        sdk.avdHome = avdHome;
        sdk.installRoot = sdkRoot;
        creator = AndroidEmulatorCreator::make(
            installer, [this, sdk] {
                auto current = sdk;
                std::lock_guard lock(sdkMutex);
                if (avdHomeOverride) current.avdHome = *avdHomeOverride;
                return current;
            },
            [this] { return clock.load(); }, false);
        creator->setOnReady([this](const Job& job) {
            std::lock_guard lock(readyMutex);
            ready.push_back(job);
        });
    }
    ~AndroidEmulatorCreatorTest() override {
        // Each id straight from the list, which every cancel replaces.
        while (!creator->jobs().get().empty()) creator->cancel(creator->jobs().get().front().id);
        installer->releaseAll();
        MainQueue::runUntil([&] { return installer->runningTotal() == 0; });
        creator.reset();
        MainQueue::drain();
        Redactor::resetListForTesting();
        Redactor::resetSaltForTesting();
    }

    std::optional<Job> job(const std::string& id) { return creator->job(id); }
    Case state(const std::string& id) {
        const auto found = job(id);
        return found ? found->state.kind : Case::failed;
    }
    std::vector<std::string> readyIDs() {
        std::lock_guard lock(readyMutex);
        std::vector<std::string> ids;
        for (const auto& job : ready) ids.push_back(job.id);
        return ids;
    }
    bool serveUntil(const std::function<bool()>& condition) {
        return MainQueue::runUntil(condition, std::chrono::seconds(20));
    }
    bool avdExists(const std::string& id) {
        return fs::exists(avdHome / (id + ".ini")) && fs::exists(avdHome / (id + ".avd") / "config.ini");
    }

    TempDir dir;
    fs::path avdHome = dir / "home" / "avd";
    fs::path sdkRoot = dir / "sdk";
    std::mutex sdkMutex;
    std::optional<fs::path> avdHomeOverride;
    std::atomic<double> clock{100};
    std::shared_ptr<GatedInstaller> installer = std::make_shared<GatedInstaller>();
    std::shared_ptr<AndroidEmulatorCreator> creator;
    std::mutex readyMutex;
    std::vector<Job> ready;
};

}  // namespace

TEST(AndroidEmulatorCreatorJob, DerivedValues) {
    struct Row {
        std::int64_t done;
        std::int64_t total;
        int percent;
        double fraction;
    };
    for (const auto& row : {Row{0, 0, 100, 1}, Row{5, 0, 100, 1}, Row{0, 10, 0, 0}, Row{10, 10, 100, 1},
                            Row{999'999, 1'000'000, 99, 0.999999}, Row{20, 10, 100, 1}}) {
        Job job;
        job.bytesDone = row.done;
        job.bytesTotal = row.total;
        EXPECT_EQ(job.percent(), row.percent) << row.done << "/" << row.total;
        EXPECT_DOUBLE_EQ(job.fraction(), row.fraction);
    }
    Job a, b;
    a.state = Job::State::failed("disk full");
    b.state = Job::State::failed("checksum mismatch");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.failure(), "disk full");
    b.state = Job::State::paused();
    EXPECT_TRUE(b.isPaused());
    EXPECT_EQ(b.failure(), std::nullopt);
}

TEST_F(AndroidEmulatorCreatorTest, AJobWithNothingToFetchIsWrittenAndHandedOver) {
    const auto created = creator->create(creationSpec("Pixel_9", "Pixel 9"), {}, true);
    EXPECT_EQ(created.state.kind, Case::downloading);
    EXPECT_EQ(created.percent(), 100);
    EXPECT_EQ(creator->reservedNames(), (std::set<std::string>{"Pixel_9"}));
    EXPECT_EQ(creator->job(std::nullopt), std::nullopt);

    ASSERT_TRUE(serveUntil([&] { return readyIDs().size() == 1 && creator->jobs().get().empty(); }));
    {
        std::lock_guard lock(readyMutex);
        EXPECT_EQ(ready[0].state.kind, Case::installing);
        EXPECT_TRUE(ready[0].startWhenReady);
    }
    // The AVD home was made, and the new AVD reads back from it.
    const auto listed = AVDFiles::installed(avdHome);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].avdName, "Pixel_9");
    EXPECT_EQ(listed[0].name, "Pixel 9");
    EXPECT_EQ(listed[0].deviceName, "pixel_9");
    EXPECT_EQ(listed[0].apiLevel, 36);
    EXPECT_FALSE(creator->isWorking());

    // Log lines name the new emulator by the tag its device record carries.
    const auto tag = "emu:pixel_9#" + Redactor::shortHash("Pixel_9");
    EXPECT_EQ(Redactor::redact("booting Pixel_9 (Pixel 9)"), "booting " + tag + " (" + tag + ")");
    const auto lines = Log::recent(50);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("android: created " + tag + " (system-images;android-36;google_apis;x86_64)") !=
               std::string::npos;
    }));
}

TEST_F(AndroidEmulatorCreatorTest, JobsShareADownloadThatStopsOnlyWhenAllOfThemPause) {
    creator->create(creationSpec("A", "Phone A"), {imageItem, emulatorItem}, false);
    creator->create(creationSpec("B", "Phone B"), {emulatorItem}, false);
    ASSERT_TRUE(serveUntil([&] { return installer->running("emulator") == 1 && installer->running(imageItem.path) == 1; }));
    EXPECT_EQ(installer->calls("emulator"), 1);
    EXPECT_TRUE(creator->isWorking());

    // Both jobs count the shared package's bytes.
    creator->tick();
    EXPECT_EQ(job("A")->bytesDone, 1500 + 500);
    EXPECT_EQ(job("A")->bytesTotal, 4000);
    EXPECT_EQ(job("B")->bytesDone, 500);
    EXPECT_EQ(job("B")->itemBytes.at(emulatorItem.id()), 500);

    // Pausing A stops the image only A needs; B keeps the emulator going.
    creator->pause("A");
    EXPECT_EQ(state("A"), Case::paused);
    ASSERT_TRUE(serveUntil([&] { return installer->running(imageItem.path) == 0; }));
    EXPECT_EQ(installer->cancelled(imageItem.path), 1);
    EXPECT_EQ(installer->running("emulator"), 1);
    creator->pause("A");  // already paused: nothing changes

    creator->pause("B");
    ASSERT_TRUE(serveUntil([&] { return installer->running("emulator") == 0; }));
    EXPECT_EQ(installer->cancelled("emulator"), 1);
    EXPECT_FALSE(creator->isWorking());
    EXPECT_TRUE(installer->discarded().empty());  // a pause keeps the partial file

    // B resumes and its download finishes: B is handed over, A (paused)
    // counts the package as installed but waits.
    creator->resume("B");
    creator->resume("B");  // already downloading: nothing more starts
    ASSERT_TRUE(serveUntil([&] { return installer->running("emulator") == 1; }));
    EXPECT_EQ(installer->calls("emulator"), 2);
    installer->release("emulator");
    ASSERT_TRUE(serveUntil([&] { return readyIDs() == std::vector<std::string>{"B"} && !job("B"); }));
    EXPECT_TRUE(avdExists("B"));
    EXPECT_EQ(state("A"), Case::paused);
    EXPECT_EQ(job("A")->installed, (std::set<std::string>{emulatorItem.id()}));
    EXPECT_EQ(job("A")->bytesDone, 1000 + 1500);

    creator->resume("A");
    installer->release(imageItem.path);
    ASSERT_TRUE(serveUntil([&] { return readyIDs().size() == 2 && creator->jobs().get().empty(); }));
    EXPECT_TRUE(avdExists("A"));
    EXPECT_EQ(installer->calls("emulator"), 2);
    EXPECT_TRUE(fs::exists(sdkRoot / "emulator" / "source.properties"));
    EXPECT_TRUE(creator->reservedNames().empty());
}

TEST_F(AndroidEmulatorCreatorTest, AFailedDownloadFailsEveryJobThatNeedsItAndWritesNoAVD) {
    creator->create(creationSpec("A", "Phone A"), {emulatorItem, toolsItem}, false);
    creator->create(creationSpec("B", "Phone B"), {emulatorItem}, false);
    // Both of A's downloads under way before one fails.
    ASSERT_TRUE(serveUntil(
        [&] { return installer->running("emulator") == 1 && installer->running("platform-tools") == 1; }));
    creator->pause("B");
    installer->release("emulator", "The download's checksum doesn't match.");
    ASSERT_TRUE(serveUntil([&] { return state("A") == Case::failed && state("B") == Case::failed; }));
    EXPECT_EQ(job("A")->failure(), "The download's checksum doesn't match.");
    EXPECT_EQ(job("B")->failure(), "The download's checksum doesn't match.");
    const auto lines = Log::recent(50);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("android sdk: emulator: The download's checksum doesn't match.") != std::string::npos;
    }));
    EXPECT_FALSE(creator->isWorking());
    EXPECT_EQ(creator->reservedNames(), (std::set<std::string>{"A", "B"}));
    // A's other download goes on; nothing was written.
    EXPECT_EQ(installer->running("platform-tools"), 1);
    EXPECT_FALSE(fs::exists(avdHome));

    // Resuming A retries the shared package and brings B back with it.
    installer->hold("emulator");
    creator->resume("A");
    EXPECT_EQ(state("A"), Case::downloading);
    EXPECT_EQ(state("B"), Case::downloading);
    ASSERT_TRUE(serveUntil([&] { return installer->running("emulator") == 1; }));
    installer->release("emulator");
    installer->release("platform-tools");
    ASSERT_TRUE(serveUntil([&] { return creator->jobs().get().empty(); }));
    EXPECT_TRUE(avdExists("A"));
    EXPECT_TRUE(avdExists("B"));
}

TEST_F(AndroidEmulatorCreatorTest, CancellingAJobDiscardsItsUnsharedPartialDownload) {
    creator->create(creationSpec("A", "Phone A"), {emulatorItem}, false);
    ASSERT_TRUE(serveUntil([&] { return installer->running("emulator") == 1; }));
    creator->cancel("A");
    EXPECT_FALSE(job("A"));
    EXPECT_TRUE(creator->reservedNames().empty());
    ASSERT_TRUE(serveUntil([&] { return installer->discarded() == std::vector<std::string>{"emulator"}; }));
    EXPECT_EQ(installer->cancelled("emulator"), 1);
    EXPECT_FALSE(fs::exists(avdHome));
    creator->cancel("A");  // gone already: nothing happens
}

TEST_F(AndroidEmulatorCreatorTest, ANewJobForACancelledPackageWaitsForTheOldDownloadAndKeepsItsFile) {
    installer->makeStubborn("emulator");
    creator->create(creationSpec("A", "Phone A"), {emulatorItem}, false);
    ASSERT_TRUE(serveUntil([&] { return installer->running("emulator") == 1; }));
    creator->cancel("A");
    creator->create(creationSpec("B", "Phone B"), {emulatorItem}, false);
    // The old download hasn't wound down: the new one doesn't start beside it.
    MainQueue::drain();
    EXPECT_EQ(installer->calls("emulator"), 1);
    EXPECT_EQ(installer->running("emulator"), 1);

    // Once it has, the new one starts, and it is the one a pause stops: the
    // old download's late outcome doesn't land on it.
    installer->unstick("emulator");
    ASSERT_TRUE(serveUntil([&] { return installer->calls("emulator") == 2 && installer->running("emulator") == 1; }));
    MainQueue::drain();
    creator->pause("B");
    ASSERT_TRUE(serveUntil([&] { return installer->cancelled("emulator") == 2; }));

    creator->resume("B");
    installer->release("emulator");
    ASSERT_TRUE(serveUntil([&] { return creator->jobs().get().empty(); }));
    EXPECT_EQ(installer->calls("emulator"), 3);
    EXPECT_TRUE(installer->discarded().empty());
    EXPECT_EQ(readyIDs(), std::vector<std::string>{"B"});
}

TEST_F(AndroidEmulatorCreatorTest, CancellingOneUserStopsADownloadTheOtherHasPaused) {
    creator->create(creationSpec("A", "Phone A"), {emulatorItem}, false);
    creator->create(creationSpec("B", "Phone B"), {emulatorItem}, false);
    ASSERT_TRUE(serveUntil([&] { return installer->running("emulator") == 1; }));
    creator->pause("B");
    EXPECT_EQ(installer->running("emulator"), 1);
    creator->cancel("A");
    ASSERT_TRUE(serveUntil([&] { return installer->running("emulator") == 0; }));
    EXPECT_EQ(state("B"), Case::paused);
    EXPECT_TRUE(installer->discarded().empty());
}

TEST_F(AndroidEmulatorCreatorTest, AFailedWriteFailsTheJobAndResumingWritesAgainWithoutDownloads) {
    writeFile(dir / "blocker", "a file where the AVD home's parent should be");
    {
        std::lock_guard lock(sdkMutex);
        avdHomeOverride = dir / "blocker" / "avd";
    }
    creator->create(creationSpec("Pixel_9", "Pixel 9"), {toolsItem}, false);
    installer->release("platform-tools");
    ASSERT_TRUE(serveUntil([&] { return state("Pixel_9") == Case::failed; }));
    const auto failure = *job("Pixel_9")->failure();
    EXPECT_EQ(failure.rfind("Couldn't create Pixel 9: ", 0), 0u) << failure;
    EXPECT_EQ(job("Pixel_9")->installed, (std::set<std::string>{toolsItem.id()}));
    EXPECT_EQ(creator->reservedNames(), (std::set<std::string>{"Pixel_9"}));

    {
        std::lock_guard lock(sdkMutex);
        avdHomeOverride.reset();
    }
    creator->resume("Pixel_9");
    ASSERT_TRUE(serveUntil([&] { return creator->jobs().get().empty(); }));
    EXPECT_TRUE(avdExists("Pixel_9"));
    EXPECT_EQ(installer->calls("platform-tools"), 1);
}

TEST_F(AndroidEmulatorCreatorTest, AJobWhosePackagesOthersInstalledFinishesWithoutADownload) {
    creator->create(creationSpec("A", "Phone A"), {emulatorItem}, false);
    creator->create(creationSpec("B", "Phone B"), {emulatorItem}, false);
    creator->pause("B");
    installer->release("emulator");
    ASSERT_TRUE(serveUntil([&] { return readyIDs() == std::vector<std::string>{"A"} && !job("A"); }));
    // B still holds the installed package; a new job for it needs no download.
    creator->create(creationSpec("C", "Phone C"), {emulatorItem}, false);
    ASSERT_TRUE(serveUntil([&] { return !job("C"); }));
    EXPECT_EQ(installer->calls("emulator"), 1);
    EXPECT_EQ(state("B"), Case::paused);
}

TEST_F(AndroidEmulatorCreatorTest, RatesAndTimeLeftComeOnlyWithTicks) {
    creator->create(creationSpec("A", "Phone A"), {imageItem}, false);
    ASSERT_TRUE(serveUntil([&] { return installer->running(imageItem.path) == 1; }));
    MainQueue::drain();
    EXPECT_EQ(job("A")->bytesPerSecond, 0);
    EXPECT_EQ(job("A")->secondsLeft, std::nullopt);

    creator->tick();  // the first sample: 1500 bytes at 100 s
    clock = 102;
    installer->report(imageItem.path, 2100);
    creator->tick();
    const auto measured = *job("A");
    EXPECT_EQ(measured.bytesDone, 2100);
    EXPECT_GT(measured.bytesPerSecond, 0);
    ASSERT_TRUE(measured.secondsLeft);
    EXPECT_DOUBLE_EQ(*measured.secondsLeft, 900 / measured.bytesPerSecond);

    // A paused job shows no rate.
    creator->pause("A");
    EXPECT_EQ(job("A")->bytesPerSecond, 0);
    EXPECT_EQ(job("A")->secondsLeft, std::nullopt);

    // Bytes beyond the size count as the size: every byte is in.
    creator->resume("A");
    ASSERT_TRUE(serveUntil([&] { return installer->running(imageItem.path) == 1 && installer->calls(imageItem.path) == 2; }));
    installer->report(imageItem.path, 5000);
    creator->tick();
    EXPECT_EQ(job("A")->bytesDone, 3000);
    EXPECT_EQ(state("A"), Case::installing);
    EXPECT_EQ(job("A")->secondsLeft, std::nullopt);
}

TEST_F(AndroidEmulatorCreatorTest, WithTicksOnTheCreatorMeasuresRatesItself) {
    AndroidSDK sdk;
    sdk.adb = "/usr/bin/adb";
    sdk.avdHome = avdHome;
    sdk.installRoot = sdkRoot;
    auto ticking = AndroidEmulatorCreator::make(installer, [sdk] { return sdk; }, [this] { return clock.load(); }, true);
    ticking->create(creationSpec("T", "Ticking"), {imageItem}, false);
    ASSERT_TRUE(serveUntil([&] { return installer->running(imageItem.path) == 1; }));
    // Bytes keep coming on the creator's clock; its own ticks turn them into a rate.
    std::int64_t bytes = 1500;
    bool measured = false;
    for (int round = 0; round < 60 && !measured; ++round) {
        clock = clock.load() + 1;
        bytes += 20;
        installer->report(imageItem.path, bytes);
        measured = MainQueue::runUntil([&] { return ticking->job("T")->bytesPerSecond > 0; }, std::chrono::milliseconds(700));
    }
    ASSERT_TRUE(measured);
    EXPECT_TRUE(ticking->job("T")->secondsLeft.has_value());
    ticking->cancel("T");
    ASSERT_TRUE(serveUntil([&] { return installer->running(imageItem.path) == 0; }));
}

TEST(AndroidEmulatorCreatorNeeds, ListsTheMissingImageEmulatorAndPlatformTools) {
    auto package = [](const std::string& path, AndroidRevision revision,
                      std::map<std::string, AndroidRevision> dependencies = {}) {
        AndroidRepository::Package p;
        p.path = path;
        p.displayName = path;
        p.revision = std::move(revision);
        p.dependencies = std::move(dependencies);
        p.archives.push_back({"https://dl.example/" + path + ".zip", 1234, "0123456789abcdef0123456789abcdef01234567",
                              std::nullopt, std::nullopt});
        return p;
    };
    AndroidRepository repository;
    const auto imagePackage = package("system-images;android-36;google_apis;x86_64", {7}, {{"emulator", {36, 1}}});
    repository.packages = {imagePackage, package("emulator", {36, 2}), package("platform-tools", {35})};
    const AndroidSystemImage image(36, 0, Services::googleAPIs, "x86_64", imagePackage);

    TempDir dir;
    AndroidSDK sdk;
    sdk.installRoot = dir / "sdk";
    auto paths = [&] {
        std::vector<std::string> out;
        for (const auto& item : AndroidEmulatorCreator::neededItems(image, repository, sdk)) out.push_back(item.path);
        return out;
    };
    using Paths = std::vector<std::string>;
    EXPECT_EQ(paths(), (Paths{imagePackage.path, "emulator", "platform-tools"}));

    // An image folder with only system.img counts as installed.
    writeFile(sdk.installRoot / "system-images/android-36/google_apis/x86_64/system.img", "");
    // Without adb the platform tools are needed even when their folder exists.
    fs::create_directories(sdk.installRoot / "platform-tools");
    EXPECT_EQ(paths(), (Paths{"emulator", "platform-tools"}));
    sdk.adb = (sdk.installRoot / "platform-tools" / "adb").string();
    EXPECT_EQ(paths(), (Paths{"emulator"}));

    // An emulator whose revision can't be read is older than the one required.
    sdk.emulator = (sdk.installRoot / "emulator" / "emulator").string();
    EXPECT_EQ(paths(), (Paths{"emulator"}));
    writeFile(sdk.installRoot / "emulator/source.properties", "Pkg.Revision=35.9.0\n");
    EXPECT_EQ(paths(), (Paths{"emulator"}));
    writeFile(sdk.installRoot / "emulator/source.properties", "Pkg.Revision=36.1.0\n");
    EXPECT_EQ(paths(), Paths{});

    // An image the repository doesn't offer gives no item.
    const AndroidSystemImage unoffered(35, 0, Services::googlePlay, "x86_64");
    EXPECT_TRUE(AndroidEmulatorCreator::neededItems(unoffered, repository, sdk).empty());
}
