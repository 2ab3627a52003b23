#include <gtest/gtest.h>

#include "android/AVDFileOperations.h"
#include "android/AVDFiles.h"
#include "android/AndroidEmulatorDefinition.h"
#include "devices/AndroidEmulator.h"
#include "TestSupport.h"

using namespace tolvane;
using tolvane::testing::readFile;
using tolvane::testing::TempDir;
using tolvane::testing::writeFile;
using Services = AndroidSystemImage::Services;
using Graphics = AndroidHardware::Graphics;
using Camera = AndroidHardware::Camera;
using Network = AndroidHardware::Network;
namespace fs = std::filesystem;

namespace {

AndroidEmulatorDefinition phoneAVD() {
    return {"Pixel 10 Pro", "Pixel_10_Pro", *AndroidDeviceProfile::named("pixel_10_pro"),
            AndroidSystemImage(36, 0, Services::googlePlay, "x86_64"), AndroidHardware()};
}

AndroidEmulatorDefinition tabletAVD() {
    AndroidHardware hardware;
    hardware.memoryGB = 2;
    hardware.cores = 2;
    hardware.storageGB = 64;
    hardware.graphics = Graphics::software;
    hardware.quickBoot = false;
    hardware.macKeyboard = false;
    hardware.frontCamera = Camera::macCamera;
    hardware.backCamera = Camera::none;
    hardware.network = Network::umts;
    // A display name as typed, with a tab and a line break in it.
    return {" Kitchen\tTablet\n", "Kitchen_Tablet", *AndroidDeviceProfile::named("pixel_tablet"),
            AndroidSystemImage(35, 0, Services::googleAPIs, "arm64-v8a"), hardware};
}

AndroidEmulatorDefinition watchAVD() {
    AndroidHardware hardware;
    hardware.memoryGB = 3;
    hardware.network = Network::edge;
    return {"Wrist", "Wrist",
            AndroidDeviceProfile{"wearos_large_round", "Wear OS Large Round", "Google", "Wear", 454, 454, 320, 1.8},
            AndroidSystemImage(34, 0, Services::googleAPIs, "x86"), hardware};
}

AndroidEmulatorDefinition tvAVD() {
    AndroidHardware hardware;
    hardware.memoryGB = 16;
    hardware.cores = 8;
    hardware.storageGB = 16;
    hardware.network = Network::lte;
    hardware.frontCamera = Camera::none;
    return {"Living Room", "Living_Room",
            AndroidDeviceProfile{"tv_1080p", "Television (1080p)", "Google", "TV", 1920, 1080, 213, 55},
            AndroidSystemImage(36, 1, Services::googlePlay, "x86_64"), hardware};
}

}  // namespace

// The thirty lines of config.ini and the pointer file, byte for byte, for
// the four kinds of device.
TEST(AndroidEmulatorDefinition, WritesConfigAndPointerFilesByteForByte) {
    struct Row {
        const char* kind;
        AndroidEmulatorDefinition spec;
        const char* config;
        const char* targetLine;
    };
    const Row rows[] = {
        {"phone", phoneAVD(),
         "avd.ini.encoding=UTF-8\n"
         "avd.ini.displayname=Pixel 10 Pro\n"
         "AvdId=Pixel_10_Pro\n"
         "PlayStore.enabled=yes\n"
         "abi.type=x86_64\n"
         "hw.cpu.arch=x86_64\n"
         "hw.cpu.ncore=4\n"
         "hw.ramSize=4096M\n"
         "hw.device.manufacturer=Google\n"
         "hw.device.name=pixel_10_pro\n"
         "hw.lcd.width=1280\n"
         "hw.lcd.height=2856\n"
         "hw.lcd.density=480\n"
         "hw.gpu.enabled=yes\n"
         "hw.gpu.mode=host\n"
         "hw.keyboard=yes\n"
         "hw.camera.front=emulated\n"
         "hw.camera.back=virtualscene\n"
         "hw.sdCard=no\n"
         "disk.dataPartition.size=8G\n"
         "fastboot.forceColdBoot=no\n"
         "fastboot.forceFastBoot=yes\n"
         "hw.initialOrientation=portrait\n"
         "runtime.network.speed=full\n"
         "runtime.network.latency=none\n"
         "image.sysdir.1=system-images/android-36/google_apis_playstore/x86_64/\n"
         "tag.id=google_apis_playstore\n"
         "tag.display=Google Play\n"
         "target=android-36\n"
         "showDeviceFrame=no\n",
         "target=android-36\n"},
        {"tablet", tabletAVD(),
         "avd.ini.encoding=UTF-8\n"
         "avd.ini.displayname=Kitchen Tablet\n"
         "AvdId=Kitchen_Tablet\n"
         "PlayStore.enabled=no\n"
         "abi.type=arm64-v8a\n"
         "hw.cpu.arch=arm64\n"
         "hw.cpu.ncore=2\n"
         "hw.ramSize=2048M\n"
         "hw.device.manufacturer=Google\n"
         "hw.device.name=pixel_tablet\n"
         "hw.lcd.width=2560\n"
         "hw.lcd.height=1600\n"
         "hw.lcd.density=320\n"
         "hw.gpu.enabled=yes\n"
         "hw.gpu.mode=lavapipe\n"
         "hw.keyboard=no\n"
         "hw.camera.front=webcam0\n"
         "hw.camera.back=none\n"
         "hw.sdCard=no\n"
         "disk.dataPartition.size=64G\n"
         "fastboot.forceColdBoot=yes\n"
         "fastboot.forceFastBoot=no\n"
         "hw.initialOrientation=portrait\n"
         "runtime.network.speed=umts\n"
         "runtime.network.latency=umts\n"
         "image.sysdir.1=system-images/android-35/google_apis/arm64-v8a/\n"
         "tag.id=google_apis\n"
         "tag.display=Google APIs\n"
         "target=android-35\n"
         "showDeviceFrame=no\n",
         "target=android-35\n"},
        {"watch", watchAVD(),
         "avd.ini.encoding=UTF-8\n"
         "avd.ini.displayname=Wrist\n"
         "AvdId=Wrist\n"
         "PlayStore.enabled=no\n"
         "abi.type=x86\n"
         "hw.cpu.arch=x86\n"
         "hw.cpu.ncore=4\n"
         "hw.ramSize=3072M\n"
         "hw.device.manufacturer=Google\n"
         "hw.device.name=wearos_large_round\n"
         "hw.lcd.width=454\n"
         "hw.lcd.height=454\n"
         "hw.lcd.density=320\n"
         "hw.gpu.enabled=yes\n"
         "hw.gpu.mode=host\n"
         "hw.keyboard=yes\n"
         "hw.camera.front=emulated\n"
         "hw.camera.back=virtualscene\n"
         "hw.sdCard=no\n"
         "disk.dataPartition.size=8G\n"
         "fastboot.forceColdBoot=no\n"
         "fastboot.forceFastBoot=yes\n"
         "hw.initialOrientation=portrait\n"
         "runtime.network.speed=edge\n"
         "runtime.network.latency=edge\n"
         "image.sysdir.1=system-images/android-34/google_apis/x86/\n"
         "tag.id=google_apis\n"
         "tag.display=Google APIs\n"
         "target=android-34\n"
         "showDeviceFrame=no\n",
         "target=android-34\n"},
        {"tv", tvAVD(),
         "avd.ini.encoding=UTF-8\n"
         "avd.ini.displayname=Living Room\n"
         "AvdId=Living_Room\n"
         "PlayStore.enabled=yes\n"
         "abi.type=x86_64\n"
         "hw.cpu.arch=x86_64\n"
         "hw.cpu.ncore=8\n"
         "hw.ramSize=16384M\n"
         "hw.device.manufacturer=Google\n"
         "hw.device.name=tv_1080p\n"
         "hw.lcd.width=1920\n"
         "hw.lcd.height=1080\n"
         "hw.lcd.density=213\n"
         "hw.gpu.enabled=yes\n"
         "hw.gpu.mode=host\n"
         "hw.keyboard=yes\n"
         "hw.camera.front=none\n"
         "hw.camera.back=virtualscene\n"
         "hw.sdCard=no\n"
         "disk.dataPartition.size=16G\n"
         "fastboot.forceColdBoot=no\n"
         "fastboot.forceFastBoot=yes\n"
         "hw.initialOrientation=portrait\n"
         "runtime.network.speed=lte\n"
         "runtime.network.latency=none\n"
         "image.sysdir.1=system-images/android-36.1/google_apis_playstore/x86_64/\n"
         "tag.id=google_apis_playstore\n"
         "tag.display=Google Play\n"
         "target=android-36.1\n"
         "showDeviceFrame=no\n",
         "target=android-36.1\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        EXPECT_EQ(row.spec.configINI(), row.config);

        TempDir dir;
        const auto home = dir / "avd";
        fs::create_directories(home);
        row.spec.write(home);
        const auto folder = home / (row.spec.avdName + ".avd");
        EXPECT_EQ(readFile(folder / "config.ini"), row.config);
        EXPECT_EQ(readFile(home / (row.spec.avdName + ".ini")),
                  "avd.ini.encoding=UTF-8\npath=" + folder.string() + "\npath.rel=avd/" + row.spec.avdName + ".avd\n" +
                      row.targetLine);

        // A home named otherwise gets no relative path.
        const auto other = dir / "devices";
        fs::create_directories(other);
        row.spec.write(other);
        EXPECT_EQ(readFile(other / (row.spec.avdName + ".ini")), "avd.ini.encoding=UTF-8\npath=" +
                                                                     (other / (row.spec.avdName + ".avd")).string() +
                                                                     "\n" + row.targetLine);
    }
}

TEST(AndroidEmulatorDefinition, WritingAgainReplacesTheFilesAndLeavesNoTemporaryOnes) {
    TempDir dir;
    const auto home = dir / "avd";
    fs::create_directories(home);
    auto spec = phoneAVD();
    spec.write(home);
    writeFile(home / "Pixel_10_Pro.avd" / "userdata-qemu.img", "data");
    spec.hardware.cores = 6;
    spec.write(home);
    EXPECT_NE(readFile(home / "Pixel_10_Pro.avd" / "config.ini").find("\nhw.cpu.ncore=6\n"), std::string::npos);
    EXPECT_EQ(readFile(home / "Pixel_10_Pro.avd" / "userdata-qemu.img"), "data");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(home)) names.insert(entry.path().filename().string());
    for (const auto& entry : fs::directory_iterator(home / "Pixel_10_Pro.avd"))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Pixel_10_Pro.avd", "Pixel_10_Pro.ini", "config.ini", "userdata-qemu.img"}));
}

// The files the writer makes read back, through the AVD home's reader, as
// the record planned before writing.
TEST(AndroidEmulatorDefinition, WrittenAVDReadsBackAsItsPlannedRecord) {
    TempDir dir;
    const auto home = dir / "avd";
    fs::create_directories(home);
    for (const auto& spec : {phoneAVD(), tabletAVD(), watchAVD(), tvAVD()}) spec.write(home);
    const auto found = AVDFiles::installed(home);
    ASSERT_EQ(found.size(), 4u);
    for (const auto& spec : {phoneAVD(), tabletAVD(), watchAVD(), tvAVD()}) {
        SCOPED_TRACE(spec.avdName);
        const auto read = std::find_if(found.begin(), found.end(), [&](const auto& e) { return e.avdName == spec.avdName; });
        ASSERT_NE(read, found.end());
        auto planned = spec.emulator();
        EXPECT_EQ(planned.name, spec.name);
        EXPECT_EQ(read->name, AndroidEmulatorDefinition::cleanName(spec.name));
        EXPECT_EQ(read->folder, home / (spec.avdName + ".avd"));
        EXPECT_EQ(read->gpuMode, std::string(rawValue(spec.hardware.graphics)));
        // What the reader learns beyond the plan: the folder, the GPU mode,
        // the tidied name and, from the profile, the form factor.
        planned.name = read->name;
        planned.folder = read->folder;
        planned.gpuMode = read->gpuMode;
        planned.isWearOS = read->isWearOS;
        planned.hasRoundScreen = read->hasRoundScreen;
        planned.isAndroidTV = read->isAndroidTV;
        EXPECT_EQ(*read, planned);
    }
    const auto watch = std::find_if(found.begin(), found.end(), [](const auto& e) { return e.avdName == "Wrist"; });
    EXPECT_TRUE(watch->isWearOS);
    const auto tv = std::find_if(found.begin(), found.end(), [](const auto& e) { return e.avdName == "Living_Room"; });
    EXPECT_TRUE(tv->isAndroidTV);
    EXPECT_EQ(tv->apiMinorLevel, 1);
}

TEST(AndroidEmulatorDefinition, PlannedRecordCarriesTheProfileAndImage) {
    const auto record = tvAVD().emulator();
    EXPECT_EQ(record.avdName, "Living_Room");
    EXPECT_EQ(record.name, "Living Room");
    EXPECT_EQ(record.deviceName, "tv_1080p");
    EXPECT_EQ(record.apiLevel, 36);
    EXPECT_EQ(record.apiMinorLevel, 1);
    EXPECT_EQ(record.osVersion, "16");
    EXPECT_EQ(record.screenWidth, 1920);
    EXPECT_EQ(record.screenHeight, 1080);
    EXPECT_EQ(record.density, 213);
    EXPECT_FALSE(record.isWearOS || record.hasRoundScreen || record.isAndroidTV);
    EXPECT_EQ(record.state, AndroidEmulator::State::shutdown);
    EXPECT_FALSE(record.serial || record.lastUsedAt || record.gpuMode || record.slowMirror || record.notInADB ||
                 record.folder);
}

TEST(AndroidEmulatorDefinition, ChoosesAFreeAVDName) {
    struct Row {
        const char* displayName;
        std::set<std::string> taken;
        const char* id;
    };
    const Row rows[] = {
        {"  My Phone!\t", {}, "My_Phone"},
        {"Pixel 9", {"Pixel_9"}, "Pixel_9_2"},
        {"Pixel 9", {"PIXEL_9"}, "Pixel_9_2"},
        {"Pixel 9", {"Pixel_9", "pixel_9_2"}, "Pixel_9_3"},
        {"Телефон", {}, "Emulator"},
        {"Телефон", {"emulator"}, "Emulator_2"},
        {"...", {}, "Emulator_..."},
        {"-x", {}, "Emulator_-x"},
        {"a__b", {}, "a_b"},
        {"a _ b", {}, "a_b"},
        {"__a__", {}, "a"},
        {"e\u0301t\u00e9", {}, "e_t"},  // a combining accent and a precomposed letter
        {"Pixel 9 (2)", {}, "Pixel_9_2"},
        {"../../etc", {}, "Emulator_.._.._etc"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.displayName);
        const auto id = AndroidEmulatorDefinition::avdNameFor(row.displayName, row.taken);
        EXPECT_EQ(id, row.id);
        EXPECT_TRUE(AVDFiles::isSafeID(id));
    }
}

TEST(AndroidEmulatorDefinition, ALongNameGetsAnIDItsFilesCanBeNamedWith) {
    // A display name of 300 characters, and another that starts alike.
    const std::string longName(300, 'a');
    const std::string alike = std::string(299, 'a') + "b";
    TempDir dir;
    const auto home = dir / "avd";
    std::vector<std::string> ids;
    for (const auto& name : {longName, alike, longName}) {
        auto spec = phoneAVD();
        spec.name = name;
        spec.avdName = AndroidEmulatorDefinition::avdNameFor(name, AndroidEmulatorDefinition::existingAVDNames(home));
        SCOPED_TRACE(spec.avdName);
        EXPECT_TRUE(AVDFiles::isSafeID(spec.avdName));
        EXPECT_EQ(spec.avdName.substr(0, 40), std::string(40, 'a')) << "the id starts as the name does";
        ASSERT_NO_THROW(spec.write(home));
        EXPECT_TRUE(fs::is_directory(home / (spec.avdName + ".avd")));
        EXPECT_TRUE(fs::is_regular_file(home / (spec.avdName + ".ini")));
        ids.push_back(spec.avdName);
    }
    EXPECT_NE(ids[0], ids[1]) << "names alike but for their ends";
    EXPECT_EQ(ids[2], ids[0] + "_2") << "the same name again";
    EXPECT_EQ(AndroidEmulatorDefinition::existingAVDNames(home), (std::set<std::string>(ids.begin(), ids.end())));
}

TEST(AndroidEmulatorDefinition, TidiesDisplayNames) {
    EXPECT_EQ(AndroidEmulatorDefinition::cleanName("My\nTest\tPhone"), "My Test Phone");
    EXPECT_EQ(AndroidEmulatorDefinition::cleanName("  a   b  "), "a b");
    EXPECT_EQ(AndroidEmulatorDefinition::cleanName("a\r\n\x01" "b\u2028c"), "a b c");
    EXPECT_EQ(AndroidEmulatorDefinition::cleanName("Pixel 9 — Tést"), "Pixel 9 — Tést");
    EXPECT_EQ(AndroidEmulatorDefinition::cleanName("\t\n"), "");
}

TEST(AndroidEmulatorDefinition, ListsTheAVDNamesOfAHome) {
    TempDir dir;
    fs::create_directories(dir / "Pixel_9.avd");
    writeFile(dir / "Pixel_9.ini", "");
    writeFile(dir / "Tablet.ini", "");
    fs::create_directories(dir / "Old.avd");
    writeFile(dir / "Shouting.INI", "");
    writeFile(dir / "notes.txt", "");
    EXPECT_EQ(AndroidEmulatorDefinition::existingAVDNames(dir.path()), (std::set<std::string>{"Old", "Pixel_9", "Tablet"}));
    EXPECT_TRUE(AndroidEmulatorDefinition::existingAVDNames(dir / "missing").empty());
}

TEST(AndroidEmulatorDefinition, RefusesToWriteAnIDThatLeavesTheHome) {
    TempDir dir;
    const auto home = dir / "avd";
    fs::create_directories(home);
    for (const char* id : {"../escape", "a/b", "-avd", "..", "", "bad\nid"}) {
        SCOPED_TRACE(id);
        auto spec = phoneAVD();
        spec.avdName = id;
        EXPECT_THROW(spec.write(home), fs::filesystem_error);
    }
    EXPECT_TRUE(fs::is_empty(home));
    EXPECT_FALSE(fs::exists(dir / "escape.avd"));
}

TEST(AndroidEmulatorDefinition, AHomeGivenWithATrailingSeparatorIsStillTheAvdFolder) {
    TempDir dir;
    fs::create_directories(dir / "avd");
    const fs::path home = (dir / "avd").string() + "/";
    phoneAVD().write(home);
    EXPECT_EQ(readFile(dir / "avd" / "Pixel_10_Pro.ini"), "avd.ini.encoding=UTF-8\npath=" +
                                                              (dir / "avd" / "Pixel_10_Pro.avd").string() +
                                                              "\npath.rel=avd/Pixel_10_Pro.avd\ntarget=android-36\n");
}
