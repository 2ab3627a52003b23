/*
 * Exercises the operations that change AVDs on disk: duplicating, wiping and deleting, with the
 * text rewriting, naming and sorting they go with. Most tests build a UsedAVDHome in a temporary
 * folder, run one operation and compare the files left behind with an exact list. Deletion goes
 * through a callback, so a test can record, refuse or redirect each removal. EmulatorNamedSleep
 * makes an AVD look busy by writing a live process id into its lock file.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "android/AVDFileOperations.h"
#include "android/AVDFiles.h"
#include "devices/AndroidEmulator.h"
#include "platform/Trash.h"
#include "ChildProcess.h"
#include "Refusal.h"
#include "TestSupport.h"

using namespace tolvane;
using tolvane::testing::ChildProcess;
using tolvane::testing::plainFailure;
using tolvane::testing::readFile;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;
using tolvane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// Lists folders as well as files, by their path below the given folder. A set is used because
// directory iteration has no fixed order, so two listings can be compared directly.
std::set<std::string> entriesUnder(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(entry.path().lexically_relative(folder).string());
    return names;
}

// An AVD home ("avd") holding Pixel_9 as the writer and a used emulator
// leave it: data images, snapshots, locks, the launch's own files.
struct UsedAVDHome {
    // Members are initialised in the order they are declared, and home and folder are built from
    // dir, so dir has to stay first.
    TempDir dir;
    fs::path home = dir / "avd";
    fs::path folder = home / "Pixel_9.avd";

    UsedAVDHome() {
        fs::create_directories(folder / "snapshots" / "default_boot");
        fs::create_directories(folder / "data" / "misc");
        // The pointer file beside the folder names it twice, as an absolute path and relative to
        // the home's parent. A duplicate has to change both and keep the target line.
        writeFile(home / "Pixel_9.ini",
                  "avd.ini.encoding=UTF-8\npath=" + folder.string() + "\npath.rel=avd/Pixel_9.avd\ntarget=android-35\n");
        // The blanks around AvdId, the comment and the empty line are deliberate: a rewrite has to
        // find the key despite the blanks and carry the other lines over as they are.
        writeFile(folder / "config.ini",
                  "avd.ini.encoding=UTF-8\n"
                  "avd.ini.displayname=Pixel 9\n"
                  " AvdId = Pixel_9\n"
                  "hw.device.name=pixel_9\n"
                  "# a comment\n"
                  "\n"
                  "image.sysdir.1=system-images/android-35/google_apis/x86_64/\n");
        // Each file holds its own name as content. The lock file therefore holds no process id,
        // and this AVD counts as not running until a test writes one.
        for (const char* name : {"userdata-qemu.img", "userdata-qemu.img.qcow2", "cache.img", "cache.img.qcow2",
                                 "encryptionkey.img", "encryptionkey.img.qcow2", "bootcompleted.ini",
                                 "read-snapshot.txt", "hardware-qemu.ini", "emu-launch-params.txt", "tmpAdbCmds",
                                 "multiinstance.lock", "hardware-qemu.ini.lock", "userdata.lck", "sdcard.img",
                                 "emulator-user.ini"})
            writeFile(folder / name, name);
        writeFile(folder / "snapshots" / "default_boot" / "ram.bin", "ram");
        writeFile(folder / "data" / "misc" / "note", "kept");
    }
};

// A live process the emulator checks take for an emulator: a copy of
// sleep named like one.
struct EmulatorNamedSleep {
    TempDir dir;
    // Declared after dir, so it is destroyed first, while the folder with its program still
    // exists.
    std::unique_ptr<ChildProcess> child;

    explicit EmulatorNamedSleep(const fs::path& avdFolder) {
        const auto program = dir / "emulator-x86_64";
        // The program is a real copy because the check goes by the executable's name; through a
        // symbolic link, Linux would report the sleep it points to.
        fs::copy_file("/bin/sleep", program);
        // Ten minutes of sleep outlast the test, so the process can only end early by being
        // killed.
        child = std::make_unique<ChildProcess>(program, std::vector<std::string>{"emulator-x86_64", "600"}, dir.path());
        // This replaces the fixture's lock content with a live process id, which is what makes the
        // AVD count as running.
        writeFile(avdFolder / "hardware-qemu.ini.lock", std::to_string(child->pid()) + "\n");
    }
};

}  // namespace

TEST(AVDFileOperations, RewritesKeyValueText) {
    struct Row {
        const char* text;
        std::map<std::string, std::string> values;
        const char* expected;
    };
    // A matching line is replaced whole, without its blanks, and each line with the key is
    // changed, so "k=1" and "k=2" both become "k=3". Keys compare with case: "avdid" stays and
    // "AvdId" is added. New keys go to the end in the map's order, where capitals sort before
    // small letters, and a missing final newline is added first so that they don't join the last
    // line.
    const Row rows[] = {
        {"a=1\nAvdId=old\nb=2\n", {{"AvdId", "new"}}, "a=1\nAvdId=new\nb=2\n"},
        {" AvdId\t= old \n", {{"AvdId", "new"}}, "AvdId=new\n"},
        {"a=1", {{"avd.ini.displayname", "X"}, {"AvdId", "Y"}}, "a=1\nAvdId=Y\navd.ini.displayname=X\n"},
        {"k=1\n\nno equals\nk=2\n", {{"k", "3"}}, "k=3\n\nno equals\nk=3\n"},
        {"avdid=1\n", {{"AvdId", "2"}}, "avdid=1\nAvdId=2\n"},
        {"", {{"path", "/p"}}, "path=/p\n"},
        {"x=1\n\n", {}, "x=1\n\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(AVDFiles::updatingINI(row.values, row.text), row.expected);
    }
}

TEST(AVDFileOperations, NamesCopiesAndTheirIDs) {
    struct IDRow {
        const char* name;
        const char* id;
    };
    // Runs of characters outside the allowed set become one underscore, and none is left at either
    // end. "Pixel 9 (2)" therefore gives "Pixel_9_2", and "Тест (2)" keeps only its digit. The
    // result can be empty.
    for (const auto& row : {IDRow{"Pixel 9 (2)", "Pixel_9_2"}, IDRow{"  Pixel__9  ", "Pixel_9"},
                            IDRow{"Тест (2)", "2"}, IDRow{"a.b-c", "a.b-c"}, IDRow{"Ünï", "n"}, IDRow{"", ""}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AVDFiles::avdID(row.name), row.id);
    }

    struct CopyRow {
        const char* source;
        // Both sets hold names in lower case, so a candidate has to be lowered before it is looked
        // up. A name is free only if neither its display form nor the id made from it is taken.
        std::set<std::string> displayNames;
        std::set<std::string> fileNames;
        const char* copy;
    };
    // A number in brackets at the end is replaced, not added to: "Pixel 9 (2)" leads to "Pixel 9
    // (3)". Even "(-4)" is dropped as a number, but one too large to read stays part of the name
    // and gets its own "(2)". For "Тест", the candidate "Тест (2)" has the id "2", which is taken,
    // so the copy gets 3.
    const CopyRow rows[] = {
        {"Pixel 9", {"pixel 9", "pixel 9 (2)"}, {"pixel_9", "pixel_9_2"}, "Pixel 9 (3)"},
        {"Pixel 9 (2)", {"pixel 9", "pixel 9 (2)"}, {}, "Pixel 9 (3)"},
        {"Pixel 9", {}, {"pixel_9_2"}, "Pixel 9 (3)"},
        {"Phone (x)", {}, {}, "Phone (x) (2)"},
        {"Phone ()", {}, {}, "Phone () (2)"},
        {"Phone (-4)", {}, {}, "Phone (2)"},
        {"Phone (99999999999999999999)", {}, {}, "Phone (99999999999999999999) (2)"},
        {"Тест", {}, {"2"}, "Тест (3)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(AVDFiles::copyName(row.source, row.displayNames, row.fileNames), row.copy);
    }
}

TEST(AVDFileOperations, DuplicatesWithoutStateAndPointsTheCopyAtItself) {
    UsedAVDHome fixture;
    const auto id = AVDFiles::duplicate("Pixel_9", "Pixel 9", fixture.home);
    EXPECT_EQ(id, "Pixel_9_2");
    const auto copy = fixture.home / "Pixel_9_2.avd";

    // Snapshots, locks and the running emulator's own files stay behind.
    EXPECT_EQ(entriesUnder(copy),
              (std::set<std::string>{"config.ini", "userdata-qemu.img", "userdata-qemu.img.qcow2", "cache.img",
                                     "cache.img.qcow2", "encryptionkey.img", "encryptionkey.img.qcow2", "sdcard.img",
                                     "emulator-user.ini", "data", "data/misc", "data/misc/note"}));
    // Folders are copied with their contents, not just created.
    EXPECT_EQ(readFile(copy / "data" / "misc" / "note"), "kept");
    // Only the display name and AvdId change; comment, empty line and order stay as they were in
    // the source.
    EXPECT_EQ(readFile(copy / "config.ini"),
              "avd.ini.encoding=UTF-8\n"
              "avd.ini.displayname=Pixel 9 (2)\n"
              "AvdId=Pixel_9_2\n"
              "hw.device.name=pixel_9\n"
              "# a comment\n"
              "\n"
              "image.sysdir.1=system-images/android-35/google_apis/x86_64/\n");
    // Both path lines have to name the new folder. If either kept the old value, the copy could
    // open the source's disk images.
    EXPECT_EQ(readFile(fixture.home / "Pixel_9_2.ini"), "avd.ini.encoding=UTF-8\npath=" + copy.string() +
                                                            "\npath.rel=avd/Pixel_9_2.avd\ntarget=android-35\n");
    // The source is untouched, and the copy reads as an AVD of its own.
    EXPECT_TRUE(fs::exists(fixture.folder / "snapshots" / "default_boot" / "ram.bin"));
    const auto listed = AVDFiles::installed(fixture.home);
    ASSERT_EQ(listed.size(), 2u);
    // The entry is searched by name because the test doesn't rely on the order in which
    // installed() lists AVDs.
    const auto second = std::find_if(listed.begin(), listed.end(), [](const auto& e) { return e.avdName == "Pixel_9_2"; });
    ASSERT_NE(second, listed.end());
    EXPECT_EQ(second->name, "Pixel 9 (2)");
    EXPECT_EQ(second->folder, copy);

    // The next copy, of the copy, skips the names now taken.
    EXPECT_EQ(AVDFiles::duplicate("Pixel_9_2", "Pixel 9 (2)", fixture.home), "Pixel_9_3");
    EXPECT_NE(readFile(fixture.home / "Pixel_9_3.avd" / "config.ini").find("avd.ini.displayname=Pixel 9 (3)\n"),
              std::string::npos);
}

TEST(AVDFileOperations, DuplicatesAnAVDFoundOnlyByItsFolderName) {
    UsedAVDHome fixture;
    // Without the pointer file the AVD can still be found, since its folder carries its name
    // inside the home.
    fs::remove(fixture.home / "Pixel_9.ini");
    // The text has no final newline, so the rewrite must add one before it appends the two missing
    // keys.
    writeFile(fixture.folder / "config.ini", "hw.device.name=pixel_9");
    const auto id = AVDFiles::duplicate("Pixel_9", "Pixel 9", fixture.home);
    EXPECT_EQ(id, "Pixel_9_2");
    const auto copy = fixture.home / "Pixel_9_2.avd";
    // Without the source's pointer file, the copy's has exactly three lines.
    EXPECT_EQ(readFile(fixture.home / "Pixel_9_2.ini"),
              "avd.ini.encoding=UTF-8\npath=" + copy.string() + "\npath.rel=avd/Pixel_9_2.avd\n");
    EXPECT_EQ(readFile(copy / "config.ini"), "hw.device.name=pixel_9\nAvdId=Pixel_9_2\navd.ini.displayname=Pixel 9 (2)\n");
}

TEST(AVDFileOperations, AFailedDuplicateLeavesNoHalfCopy) {
    UsedAVDHome fixture;
    // A config.ini that doesn't read as UTF-8 can't be rewritten.
    writeFile(fixture.folder / "config.ini", "avd.ini.displayname=\xff\xfe\n");
    // The kind of error is left open; what counts is that neither the folder nor the pointer file
    // of the copy remains afterwards.
    EXPECT_ANY_THROW(AVDFiles::duplicate("Pixel_9", "Pixel 9", fixture.home));
    EXPECT_FALSE(fs::exists(fixture.home / "Pixel_9_2.avd"));
    EXPECT_FALSE(fs::exists(fixture.home / "Pixel_9_2.ini"));

    // A stray folder takes its name: the copy goes to the next free one and
    // the folder is left alone.
    UsedAVDHome taken;
    // Only a folder exists here, with no pointer file, so a search for free names that looked at
    // pointer files alone would miss it and write into it.
    writeFile(taken.home / "Pixel_9_2.avd" / "mine", "x");
    EXPECT_EQ(AVDFiles::duplicate("Pixel_9", "Pixel 9", taken.home), "Pixel_9_3");
    EXPECT_EQ(readFile(taken.home / "Pixel_9_2.avd" / "mine"), "x");
}

TEST(AVDFileOperations, WipesOnlyUserDataCacheAndSnapshots) {
    UsedAVDHome fixture;
    // The encryption key images, bootcompleted.ini and read-snapshot.txt go together with the user
    // data, cache and snapshots. The SD card image, the settings, the locks and the data folder
    // have to survive.
    AVDFiles::wipeData("Pixel_9", "Pixel 9", fixture.home);
    EXPECT_EQ(entriesUnder(fixture.folder),
              (std::set<std::string>{"config.ini", "hardware-qemu.ini", "emu-launch-params.txt", "tmpAdbCmds",
                                     "multiinstance.lock", "hardware-qemu.ini.lock", "userdata.lck", "sdcard.img",
                                     "emulator-user.ini", "data", "data/misc", "data/misc/note"}));
    EXPECT_TRUE(fs::exists(fixture.home / "Pixel_9.ini"));
    // Nothing left to wipe is no failure.
    EXPECT_NO_THROW(AVDFiles::wipeData("Pixel_9", "Pixel 9", fixture.home));
}

TEST(AVDFileOperations, DeletesTheFolderThenThePointerFile) {
    UsedAVDHome fixture;
    std::vector<fs::path> removed;
    // The callback notes each path before removing it, so the vector shows both what was handed
    // over and in which order.
    const AVDFiles::Removal remove = [&](const fs::path& path) {
        removed.push_back(path);
        fs::remove_all(path);
    };
    AVDFiles::deleteAVD("Pixel_9", "Pixel 9", fixture.home, remove);
    // With the folder first, a failure there leaves the pointer file in place and the AVD can
    // still be found for another try.
    EXPECT_EQ(removed, (std::vector<fs::path>{fixture.folder, fixture.home / "Pixel_9.ini"}));
    EXPECT_TRUE(fs::is_empty(fixture.home));

    // Without its pointer file only the folder goes.
    UsedAVDHome bare;
    fs::remove(bare.home / "Pixel_9.ini");
    removed.clear();
    AVDFiles::deleteAVD("Pixel_9", "Pixel 9", bare.home, remove);
    EXPECT_EQ(removed, (std::vector<fs::path>{bare.folder}));

    // A removal that fails stops the delete with its error.
    UsedAVDHome stuck;
    // The very first removal throws, and the error has to reach the caller unchanged in type; the
    // pointer file must not be touched after that.
    EXPECT_THROW(AVDFiles::deleteAVD("Pixel_9", "Pixel 9", stuck.home,
                                     [](const fs::path&) { throw std::runtime_error("no Trash here"); }),
                 std::runtime_error);
    EXPECT_TRUE(fs::exists(stuck.home / "Pixel_9.ini"));
}

TEST(AVDFileOperations, DeletesToTheTrash) {
    UsedAVDHome fixture;
    TempDir data;
    // This sends the trash into a temporary folder, so the test never writes to the real trash of
    // whoever runs it.
    ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    AVDFiles::deleteAVD("Pixel_9", "Pixel 9", fixture.home, [](const fs::path& path) { trash::moveToTrash(path); });
    EXPECT_TRUE(fs::is_empty(fixture.home));
    const auto trash = data / "Trash";
    EXPECT_EQ(readFile(trash / "files" / "Pixel_9.avd" / "data" / "misc" / "note"), "kept");
    EXPECT_TRUE(fs::exists(trash / "files" / "Pixel_9.ini"));
    // Each trashed item is a pair: the content under "files" and a record under "info" whose Path
    // line holds the original location, which a restore needs.
    EXPECT_NE(readFile(trash / "info" / "Pixel_9.avd.trashinfo").find("Path=" + fixture.folder.string() + "\n"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(trash / "info" / "Pixel_9.ini.trashinfo"));
}

TEST(AVDFileOperations, RefusesMissingRunningAndUnsafeAVDs) {
    UsedAVDHome fixture;
    const auto missing = "Couldn't find Pixel 8's files in " + fixture.home.string() + ".";
    EXPECT_EQ(plainFailure([&] { AVDFiles::wipeData("Pixel_8", "Pixel 8", fixture.home); }), missing);

    // Ids from agents or files that would leave the AVD home, or read as an
    // option, name no AVD.
    writeFile(fixture.dir / "Outside.ini", "path=" + fixture.folder.string() + "\n");
    // "../Outside" would lead to a real pointer file that names a valid AVD folder, so the refusal
    // has to come from the id itself and not from a missing file. The last id differs from an
    // existing AVD only by its newline.
    for (const char* id : {"../Outside", "a/b", "-Pixel_9", "..", "", "Pixel_9\n"}) {
        SCOPED_TRACE(id);
        // The callback fails the test when it is called, which proves that the refusal comes
        // before any removal.
        EXPECT_EQ(plainFailure([&] { AVDFiles::deleteAVD(id, "X", fixture.home, [](const fs::path&) { FAIL(); }); }),
                  "Couldn't find X's files in " + fixture.home.string() + ".");
    }

    EmulatorNamedSleep running(fixture.folder);
    // Taken after the lock has been written, so the later comparison sees only what the refused
    // operations might have done, such as a half-made copy.
    const auto before = entriesUnder(fixture.home);
    const std::string busy = "Pixel 9 is running: shut it down first.";
    EXPECT_EQ(plainFailure([&] { AVDFiles::duplicate("Pixel_9", "Pixel 9", fixture.home); }), busy);
    EXPECT_EQ(plainFailure([&] { AVDFiles::wipeData("Pixel_9", "Pixel 9", fixture.home); }), busy);
    EXPECT_EQ(plainFailure([&] {
                  AVDFiles::deleteAVD("Pixel_9", "Pixel 9", fixture.home, [](const fs::path&) { FAIL(); });
              }),
              busy);
    EXPECT_EQ(entriesUnder(fixture.home), before);

    // Once it has quit, the same AVD can be wiped.
    running.child->signal(SIGKILL);
    // The signal only asks for the end; without this wait the wipe could still meet a live
    // process. The lock file stays behind with its old id and must no longer block anything.
    ASSERT_TRUE(running.child->waitForEnd());
    EXPECT_NO_THROW(AVDFiles::wipeData("Pixel_9", "Pixel 9", fixture.home));
}

TEST(AVDFileOperations, SortsByNameAsAFileBrowserDoes) {
    auto named = [](const char* avd, const char* name) {
        AndroidEmulator e;
        e.avdName = avd;
        e.name = name;
        return e;
    };
    // Digits compare as numbers, so Pixel 9 comes before Pixel 10, and "galaxy" comes before
    // "Galaxy S10" because case is ignored. The two entries named Pixel 9 have to stay as b, then
    // d, which needs a stable sort.
    std::vector<AndroidEmulator> list{named("a", "Pixel 10"), named("b", "Pixel 9"), named("c", "galaxy"),
                                      named("d", "Pixel 9"), named("e", "Galaxy S10")};
    AVDFiles::sortByName(list);
    std::vector<std::string> order;
    for (const auto& e : list) order.push_back(e.avdName);
    // Case is ignored and equal names keep their order.
    EXPECT_EQ(order, (std::vector<std::string>{"c", "e", "b", "d", "a"}));
}
