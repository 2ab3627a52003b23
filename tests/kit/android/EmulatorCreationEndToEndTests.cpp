// A new emulator from a downloaded system image, then started: the
// repository lists, the terms, the resumable download and install, the AVD
// files and the emulator's start, boot and shutdown, each the real piece.
// Only the far end of the network is the test's own: a loopback server that
// offers the lists and the image's archive, and drops the connection once
// part-way through it. The emulator is the stand-in SDK's, registered with
// Debian's adb server on a private port.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LoopbackFileServer.h"
#include "StandInEmulator.h"
#include "StandardDefaults.h"
#include "SystemImageList.h"
#include "TestSupport.h"
#include "TestZip.h"
#include "android/ADB.h"
#include "android/AVDFiles.h"
#include "android/AndroidEmulatorCreator.h"
#include "android/AndroidInstallItem.h"
#include "android/AndroidLicenses.h"
#include "android/AndroidRepository.h"
#include "android/AndroidSDKInstaller.h"
#include "android/AndroidSystemImage.h"
#include "android/EmulatorEndpoint.h"
#include "android/EmulatorLifecycle.h"
#include "foundation/MainQueue.h"
#include "foundation/SHA1Digest.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "logging/Redactor.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace fs = std::filesystem;

namespace {

const std::string creationImagePath = "system-images;android-35;google_apis;x86_64";
const std::string creationImageFolder = "system-images/android-35/google_apis/x86_64";

// The machine (home, AVD home, adb server), an SDK folder of its own with
// the stand-in's emulator, platform tools and platforms but no system image,
// and the server that offers the image.
struct CreationBench {
    EmulatorMachine machine;
    TempDir dir;
    fs::path sdk = dir / "sdk";
    fs::path downloads = dir / "downloads";
    LoopbackFileServer server;
    std::string archivePath = "/android/repository/sys-img/google_apis/x86_64-35_r09.zip";
    std::string archive;
    // Large enough that the drop comes well inside the archive's body.
    std::string systemImage = incompressibleBytes(400'000);

    CreationBench() {
        // Each file of the stand-in's packages linked from a folder of this SDK.
        for (const auto* folder : {"emulator", "platform-tools", "platforms"}) {
            const auto from = standInSDK() / folder;
            fs::create_directories(sdk / folder);
            for (const auto& entry : fs::recursive_directory_iterator(from)) {
                const auto to = sdk / folder / entry.path().lexically_relative(from);
                if (entry.is_directory())
                    fs::create_directories(to);
                else
                    fs::create_symlink(entry.path(), to);
            }
        }

        // The image's archive: one top folder shaped like the stand-in's own
        // image, without a package.xml (the installer writes it).
        writeZip(dir / "image.zip",
                 {zipFolder("x86_64/"),
                  zipFile("x86_64/source.properties", readFile(standInSDK() / creationImageFolder / "source.properties")),
                  zipFile("x86_64/system.img", systemImage)});
        archive = readFile(dir / "image.zip");
        server.serve("/android/repository/repository2-3.xml",
                     readFile(sourcePath("tests/kit/android/sdk-lists/repository2-3.xml")));
        server.serve("/android/repository/sys-img/google_apis_playstore/sys-img2-3.xml",
                     readFile(sourcePath("tests/kit/android/sdk-lists/sys-img-playstore.xml")));
        server.serve("/android/repository/sys-img/google_apis/sys-img2-3.xml",
                     systemImageList({"google_apis", "Google APIs", "Google APIs Intel x86_64 Atom System Image", "google",
                                      "Google Inc.", std::pair{35, 1}},
                                     archive.size(), sha1Hex(archive)));
        server.serve(archivePath, archive);
        server.dropAfter(archivePath, 150'000);
    }

    ScopedEnv repository_{"TOLVANE_ANDROID_REPOSITORY", server.url("/android/repository/")};
    ScopedEnv sdkHome_{"ANDROID_HOME", sdk.string()};
};

// Writing an AVD registers its names under a salted tag: never the user's
// own salt or defaults.
struct ScopedTestDefaults {
    const tolvane::testing::StandardDefaults standardDefaults;
    ScopedTestDefaults() {
        Redactor::resetSaltForTesting();
    }
    ~ScopedTestDefaults() {
        Redactor::resetListForTesting();
        Redactor::resetSaltForTesting();
    }
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

TEST(EmulatorCreationEndToEnd, ANewEmulatorFromADownloadedImageBootsAndShutsDown) {
    ScopedTestDefaults defaults;
    CreationBench bench;

    // The lists as the repository offers them; the image is needed, the
    // emulator and platform tools already fit.
    const auto repository = AndroidRepository::fetch();
    const auto sdk = AndroidSDK::locate();
    ASSERT_EQ(sdk.installRoot, bench.sdk);
    ASSERT_EQ(sdk.emulator, (bench.sdk / "emulator/emulator").string());
    const auto images = repository.systemImages("x86_64");
    const auto image = std::find_if(images.begin(), images.end(),
                                    [](const AndroidSystemImage& i) { return i.path() == creationImagePath; });
    ASSERT_NE(image, images.end());
    ASSERT_FALSE(image->isInstalled(bench.sdk));
    const auto items = AndroidEmulatorCreator::neededItems(*image, repository, sdk);
    ASSERT_EQ(items.size(), 1u);
    const auto& item = items[0];
    EXPECT_EQ(item.path, creationImagePath);
    EXPECT_EQ(item.url, bench.server.url(bench.archivePath));
    EXPECT_EQ(item.size, static_cast<std::int64_t>(bench.archive.size()));
    ASSERT_EQ(item.licenseID, "android-sdk-license");

    // The terms, accepted and recorded as the SDK's own tools record them.
    const auto& terms = repository.licenses.at("android-sdk-license");
    ASSERT_TRUE(terms.starts_with("Terms and Conditions")) << terms;
    EXPECT_FALSE(AndroidLicenses::isAccepted(*item.licenseID, terms, sdk));
    AndroidLicenses::accept(*item.licenseID, terms, bench.sdk);
    EXPECT_EQ(readFile(bench.sdk / "licenses/android-sdk-license"), "\n" + AndroidRepository::licenseHash(terms));
    EXPECT_TRUE(AndroidLicenses::isAccepted(*item.licenseID, terms, sdk));

    // The creator with the real installer, and the lifecycle that starts
    // what it hands over.
    auto installer = std::make_shared<AndroidSDKInstaller>(bench.downloads);
    EmulatorLifecycle lifecycle(installer, [] { return AndroidRepository::fetch(); });
    auto creator = AndroidEmulatorCreator::make(installer, [] { return AndroidSDK::locate(); },
                                                [] { return 0.0; }, false);
    std::mutex mutex;
    std::optional<std::string> bootedSerial;
    std::optional<std::string> handOverFailure;
    std::atomic<bool> handedOver{false};
    creator->setOnReady([&](const AndroidEmulatorCreator::Job& job) {
        std::optional<std::string> serial, failure;
        try {
            EXPECT_TRUE(job.startWhenReady);
            EXPECT_TRUE(lifecycle.start(job.id));
            serial = lifecycle.waitUntilBooted(job.id, 180);
        } catch (const TolvaneError& error) {
            failure = error.message();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        std::lock_guard lock(mutex);
        bootedSerial = serial;
        handOverFailure = failure;
        handedOver = true;
    });

    const auto name = AndroidEmulatorDefinition::cleanName("Pixel 9");
    const AndroidEmulatorDefinition spec{name,
                                   AndroidEmulatorDefinition::avdNameFor(name, AndroidEmulatorDefinition::existingAVDNames(sdk.avdHome)),
                                   *AndroidDeviceProfile::named("pixel_9"), *image, AndroidHardware()};
    ASSERT_EQ(spec.avdName, "Pixel_9");
    creator->create(spec, items, true);

    // The connection drops part-way: the job fails with the download's
    // reason, the partial archive waits, and a retry picks it up.
    ASSERT_TRUE(MainQueue::runUntil(
        [&] {
            const auto job = creator->job(spec.avdName);
            return job && job->failure();
        },
        std::chrono::seconds(120)));
    EXPECT_EQ(creator->job(spec.avdName)->failure(), "The download stopped: The network connection was lost.");
    EXPECT_EQ(fs::file_size(installer->archivePath(item)), 150'000u);
    EXPECT_FALSE(image->isInstalled(bench.sdk));
    creator->resume(spec.avdName);

    ASSERT_TRUE(MainQueue::runUntil([&] { return handedOver.load() && creator->jobs().get().empty(); },
                                    std::chrono::seconds(300)));
    const auto requests = bench.server.requestsFor(bench.archivePath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("range"), "");
    EXPECT_EQ(requests[1].header("range"), "bytes=150000-");

    // The image is in place with its package record; the archive is gone.
    const auto imageFolder = bench.sdk / creationImageFolder;
    EXPECT_EQ(readFile(imageFolder / "system.img"), bench.systemImage);
    EXPECT_EQ(readFile(imageFolder / "source.properties"),
              readFile(standInSDK() / creationImageFolder / "source.properties"));
    ASSERT_TRUE(item.packageXML);
    EXPECT_EQ(readFile(imageFolder / "package.xml"), *item.packageXML);
    EXPECT_NE(item.packageXML->find("<localPackage path=\"" + creationImagePath + "\""), std::string::npos);
    EXPECT_FALSE(fs::exists(installer->archivePath(item)));
    EXPECT_TRUE(image->isInstalled(bench.sdk));

    // The AVD's two files, as the new emulator's description writes them.
    const auto avdFolder = bench.machine.avdHome() / "Pixel_9.avd";
    EXPECT_EQ(readFile(bench.machine.avdHome() / "Pixel_9.ini"),
              "avd.ini.encoding=UTF-8\npath=" + avdFolder.string() + "\npath.rel=avd/Pixel_9.avd\ntarget=android-35\n");
    const auto config = readFile(avdFolder / "config.ini");
    EXPECT_EQ(config, spec.configINI());
    const auto lines = linesOf(config);
    EXPECT_EQ(lines.size(), 30u);
    for (const auto* line : {"AvdId=Pixel_9", "avd.ini.displayname=Pixel 9", "hw.device.name=pixel_9",
                             "image.sysdir.1=system-images/android-35/google_apis/x86_64/", "target=android-35"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;

    // Started from the hand-over, booted from the downloaded image.
    std::string serial;
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(handOverFailure) << *handOverFailure << "\n" << readFile(bench.machine.logOf("Pixel_9"));
        ASSERT_TRUE(bootedSerial);
        serial = *bootedSerial;
    }
    ASSERT_TRUE(serial.starts_with("emulator-")) << serial;
    EXPECT_EQ(bench.machine.adb.run({"-s", serial, "shell", "getprop", "sys.boot_completed"}).out, "1\n");
    EXPECT_EQ(bench.machine.adb.run({"-s", serial, "shell", "getprop", "ro.build.version.sdk"}).out, "35\n");
    const auto running = EmulatorEndpoint::running(bench.machine.discoveryFolder());
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].avd, "Pixel_9");
    // The emulator was told this SDK, whose only image is the downloaded one.
    const auto environment = readFile("/proc/" + std::to_string(running[0].pid) + "/environ");
    EXPECT_NE(environment.find(std::string("ANDROID_SDK_ROOT=") + bench.sdk.string() + '\0'), std::string::npos);

    lifecycle.shutdown("Pixel_9", serial);
    EXPECT_TRUE(waitUntil([&] { return ::kill(running[0].pid, 0) != 0; }, std::chrono::seconds(60)));
    EXPECT_TRUE(waitUntil([&] { return fs::is_empty(bench.machine.discoveryFolder()); }, std::chrono::seconds(60)));
    EXPECT_EQ(bench.machine.adb.stateOf(serial), "");
    EXPECT_FALSE(EmulatorLifecycle::isRunning("Pixel_9", bench.machine.avdHome()));

    creator.reset();
    MainQueue::drain();
}
