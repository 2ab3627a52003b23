/*
 * Runs the SDK installer against real zip archives from a loopback server, and checks the SDK
 * folder, the downloads folder, the error texts and the requests the server saw. Every test works
 * in an InstallBench of its own, built directly or inside TwoCallers, so no test sees another's
 * files. Usually offer() zips some entries, serves them and returns an item whose size and SHA-1
 * match the bytes; the test may then spoil the item, the served bytes or the file on disk before
 * it installs. The last test takes its items from fetched repository lists instead.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>

#include "ChildProcess.h"
#include "LoopbackFileServer.h"
#include "TestSupport.h"
#include "TestZip.h"
#include "android/AndroidInstallItem.h"
#include "android/AndroidRepository.h"
#include "android/AndroidSystemImage.h"
#include "android/AndroidSDKInstaller.h"
#include "foundation/SHA1Digest.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"

using namespace tolvane;
using tolvane::testing::ChildProcess;
using tolvane::testing::LoopbackFileServer;
using tolvane::testing::readFile;
using tolvane::testing::TempDir;
using tolvane::testing::waitUntil;
using tolvane::testing::writeFile;
using tolvane::testing::writeZip;
using tolvane::testing::ZipEntry;
using tolvane::testing::zipFile;
using tolvane::testing::zipFolder;
using tolvane::testing::zipLink;
namespace fs = std::filesystem;

namespace {

// The names are sorted because directory order is unspecified, which lets tests compare whole
// lists. A folder that can't be opened gives an empty list, so an empty result alone doesn't prove
// that the folder exists.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A temporary SDK, a downloads folder and a server that offers the
// archives the test makes.
struct InstallBench {
    // Declared first because the paths below are built from it, and destroyed last, after the
    // server and the installer that use it.
    TempDir dir;
    LoopbackFileServer server;
    // Neither this folder nor downloads is created here. A test that must show nothing was touched
    // can therefore check that they don't exist.
    fs::path sdk = dir / "sdk";
    fs::path downloads = dir / "Caches" / "Tolvane" / "AndroidSDK";
    fs::path finder = dir / "no-emulator";
    // The second argument replaces the program that looks for running emulators, so results don't
    // depend on what runs on the machine. It needs downloads and finder to be initialised already,
    // hence its place after them.
    AndroidSDKInstaller installer{downloads, finder.string()};

    InstallBench() {
        // What pgrep answers when no emulator runs.
        writeFile(finder, "#!/bin/sh\nexit 1\n");
        // The script has to be executable, or the installer couldn't run it to get its answer.
        fs::permissions(finder, fs::perms::owner_all);
    }

    // An item whose archive the server holds at /repository/<name>.
    AndroidInstallItem offer(const std::string& path, const std::vector<ZipEntry>& entries,
                             std::optional<std::string> packageXML = "<package-record/>\n") {
        // Archives are numbered in the order of the offers: the first is made-0.zip, the second
        // made-1.zip. Tests open them under these names, so an extra offer before such a line
        // changes which file it reads.
        const auto zip = dir / ("made-" + std::to_string(made++) + ".zip");
        writeZip(zip, entries);
        // Size and checksum come from the finished file, so an unaltered item agrees with what the
        // server sends. The checksum is also part of the URL, which gives different archives
        // different addresses on one server.
        const auto bytes = readFile(zip);
        const auto sha1 = sha1Hex(bytes);
        const auto url = "/repository/" + sha1 + "-archive.zip";
        server.serve(url, bytes);
        // The package path becomes a relative folder: "extras;other" turns into "extras/other".
        std::string folder = path;
        std::replace(folder.begin(), folder.end(), ';', '/');
        return AndroidInstallItem(path, "Package " + path, server.url(url), static_cast<std::int64_t>(bytes.size()),
                                  sha1, folder, std::nullopt, std::move(packageXML));
    }

    // Returns the error's text so that tests can compare it exactly. An install that succeeds
    // gives "(installed)", which matches no expected message and shows up plainly in the failed
    // comparison. Exceptions that aren't a TolvaneError pass through to the test.
    std::string failureOf(const AndroidInstallItem& item) {
        try {
            installer.install(item, sdk, nullptr);
        } catch (const TolvaneError& error) {
            return error.message();
        }
        return "(installed)";
    }

    // Staging folders and replaced versions lie here while they are needed. An empty list means
    // either an empty folder or none at all.
    std::vector<std::string> workFolder() const { return namesIn(sdk / ".temp"); }

    int made = 0;
};

// One top folder, with a nested folder and a relative link that stays inside it. The link matters:
// the refusal of links that lead outside must still let this one through.
const std::vector<ZipEntry> platformTools{
    zipFolder("platform-tools/"),
    zipFile("platform-tools/adb", "#!/bin/sh\necho adb\n"),
    zipFile("platform-tools/source.properties", "Pkg.Revision=35.0.2\n"),
    zipFolder("platform-tools/lib64/"),
    zipFile("platform-tools/lib64/libc++.so.1", "library"),
    zipLink("platform-tools/lib64/libc++.so", "libc++.so.1"),
};

}  // namespace

TEST(AndroidSDKInstaller, InstallsAnArchiveWithOneTopFolderAsThatFolder) {
    InstallBench bench;
    const auto item = bench.offer("platform-tools", platformTools);
    std::mutex mutex;
    std::vector<std::int64_t> progress;
    bench.installer.install(item, bench.sdk, [&](std::int64_t bytes) {
        // The lock allows the callback to be called from another thread. The vector is read
        // without it below, once install() has returned.
        std::lock_guard guard(mutex);
        progress.push_back(bytes);
    });

    EXPECT_EQ(readFile(bench.sdk / "platform-tools" / "adb"), "#!/bin/sh\necho adb\n");
    // There is no second platform-tools level, so the archive's top folder became the destination
    // itself. package.xml isn't in the archive; it's written from the item's record.
    EXPECT_EQ(namesIn(bench.sdk / "platform-tools"),
              (std::vector<std::string>{"adb", "lib64", "package.xml", "source.properties"}));
    // Reading the link's own text shows that it was unpacked as a link and not as a copy of the
    // library.
    EXPECT_EQ(fs::read_symlink(bench.sdk / "platform-tools" / "lib64" / "libc++.so"), "libc++.so.1");
    EXPECT_EQ(readFile(bench.sdk / "platform-tools" / "package.xml"), "<package-record/>\n");
    EXPECT_FALSE(fs::exists(bench.installer.archivePath(item))) << "the archive goes once the package is in place";
    EXPECT_EQ(bench.workFolder(), std::vector<std::string>{}) << "no staging folder stays";
    ASSERT_FALSE(progress.empty());
    // Progress starts at zero and ends at the archive's size, so it counts downloaded bytes, not
    // unpacked ones.
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), item.size);
    EXPECT_EQ(AndroidSDKInstaller::callersOf(bench.installer.archivePath(item)), 0);
}

TEST(AndroidSDKInstaller, PutsSeveralTopEntriesInsideTheDestination) {
    InstallBench bench;
    // With several entries at the top, the destination folder holds them directly. The __MACOSX
    // and .DS_Store entries are left out, and the archive's package.xml takes precedence over the
    // default record that offer() puts in the item.
    const auto item = bench.offer("system-images;android-36;google_apis;x86_64",
                                  {zipFile("system.img", "image"), zipFile("source.properties", "Pkg.Revision=5\n"),
                                   zipFile("package.xml", "<from-the-archive/>"), zipFile("__MACOSX/._system.img", "fork"),
                                   zipFile(".DS_Store", "finder")});
    bench.installer.install(item, bench.sdk, nullptr);
    const auto destination = bench.sdk / "system-images/android-36/google_apis/x86_64";
    EXPECT_EQ(namesIn(destination), (std::vector<std::string>{"package.xml", "source.properties", "system.img"}));
    EXPECT_EQ(readFile(destination / "package.xml"), "<from-the-archive/>") << "the archive's own record stays";

    // When nothing but hidden and __MACOSX entries is there, the install still succeeds and leaves
    // an empty folder. The item carries no record, so no package.xml appears either. The folder
    // check comes first because namesIn() is empty for a missing folder too.
    const auto hidden = bench.offer("extras;only-hidden", {zipFile(".hidden", "x"), zipFile("__MACOSX/x", "y")}, std::nullopt);
    bench.installer.install(hidden, bench.sdk, nullptr);
    EXPECT_TRUE(fs::is_directory(bench.sdk / "extras/only-hidden"));
    EXPECT_TRUE(namesIn(bench.sdk / "extras/only-hidden").empty());
    // A lone file at the top isn't treated like a lone folder: "tool" lands inside single-file and
    // doesn't take its place.
    const auto single = bench.offer("extras;single-file", {zipFile("tool", "binary")});
    bench.installer.install(single, bench.sdk, nullptr);
    EXPECT_EQ(readFile(bench.sdk / "extras/single-file/tool"), "binary");
}

TEST(AndroidSDKInstaller, AChecksumMismatchLeavesNothingInstalled) {
    InstallBench bench;
    auto item = bench.offer("platform-tools", platformTools);
    // Forty hex digits have the form of a real SHA-1, so the item passes the check for unusable
    // checksums and fails when the downloaded bytes are compared.
    item.sha1 = std::string(40, 'a');
    EXPECT_EQ(bench.failureOf(item),
              "The download of Package platform-tools was damaged (its checksum doesn't match). Try again.");
    EXPECT_FALSE(fs::exists(bench.sdk / "platform-tools"));
    EXPECT_FALSE(fs::exists(bench.installer.archivePath(item))) << "the damaged archive is deleted";
    // A single request shows that a damaged download isn't retried within the same install; the
    // message leaves that to the user.
    EXPECT_EQ(bench.server.requests().size(), 1u);
}

TEST(AndroidSDKInstaller, AnArchiveOnDiskIsNotFetchedAgain) {
    InstallBench bench;
    auto item = bench.offer("platform-tools", platformTools);
    // The cast keeps toupper() within the values it is defined for. The archive's path is then
    // taken from this upper-case item, as install() will do.
    for (auto& c : item.sha1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The bench doesn't make the downloads folder, and copy_file() would fail without it.
    fs::create_directories(bench.downloads);
    fs::copy_file(bench.dir / "made-0.zip", bench.installer.archivePath(item));
    std::vector<std::int64_t> progress;
    bench.installer.install(item, bench.sdk, [&](std::int64_t bytes) { progress.push_back(bytes); });
    // With the whole archive on disk there is one report of the full size, without the zero that a
    // fresh download starts with.
    EXPECT_EQ(progress, std::vector<std::int64_t>{item.size});
    EXPECT_TRUE(bench.server.requests().empty());
    EXPECT_TRUE(fs::exists(bench.sdk / "platform-tools" / "adb")) << "an upper-case checksum reads as lower case";

    // Longer than the list says: never downloaded, and damaged.
    const auto longer = bench.offer("extras;longer", {zipFile("a", "a")});
    // This is the second offer, so its archive is made-1.zip. The genuine bytes come first, but
    // the file is longer than item.size, so it can't be a partial download to resume. It is
    // deleted without a request, and the install fails.
    writeFile(bench.installer.archivePath(longer), readFile(bench.dir / "made-1.zip") + "trailing bytes");
    EXPECT_EQ(bench.failureOf(longer),
              "The download of Package extras;longer was damaged (its checksum doesn't match). Try again.");
    EXPECT_TRUE(bench.server.requests().empty());
    EXPECT_FALSE(fs::exists(bench.installer.archivePath(longer)));
}

TEST(AndroidSDKInstaller, ResumesAnArchiveAfterADroppedConnection) {
    InstallBench bench;
    std::vector<ZipEntry> entries = platformTools;
    // Bytes that don't compress, so the archive is as large as they are.
    const auto big = tolvane::testing::incompressibleBytes(400'000);
    entries.push_back(zipFile("platform-tools/big.bin", big));
    const auto item = bench.offer("platform-tools", entries);
    const auto path = "/repository/" + item.sha1 + "-archive.zip";
    // The archive holds over 400,000 bytes of incompressible data, so the connection drops well
    // before its end and leaves a real partial file.
    bench.server.dropAfter(path, 150'000);
    EXPECT_EQ(bench.failureOf(item), "The download stopped: The network connection was lost.");
    EXPECT_EQ(fs::file_size(bench.installer.archivePath(item)), 150'000u) << "the partial archive stays";
    EXPECT_FALSE(fs::exists(bench.sdk / "platform-tools"));

    bench.installer.install(item, bench.sdk, nullptr);
    // Equal contents show that the second part was joined at the right byte, with nothing lost or
    // repeated.
    EXPECT_EQ(readFile(bench.sdk / "platform-tools" / "big.bin"), big);
    const auto requests = bench.server.requestsFor(path);
    ASSERT_EQ(requests.size(), 2u);
    // The partial file's length is the offset to go on from: 150,000 bytes on disk are numbers 0
    // to 149,999, so the next one wanted is 150,000.
    EXPECT_EQ(requests[1].header("range"), "bytes=150000-");
}

TEST(AndroidSDKInstaller, RefusesArchivesThatPointOutside) {
    struct Row {
        std::string what;
        std::vector<ZipEntry> entries;
        // The entry name that the error message must quote.
        std::string named;
    };
    // "a/../b" would end up inside the folder and is refused all the same, so a parent step isn't
    // accepted anywhere in a name. Links are judged from where they lie: from "tools", the first
    // ".." of "../.." reaches the unpacked folder's root and the second leaves it. The first row
    // begins with a harmless file, so one bad entry is enough to refuse the whole archive.
    const std::vector<Row> rows{
        {"a parent step", {zipFile("ok", "1"), zipFile("../x", "escaped")}, "../x"},
        {"a parent step inside", {zipFile("a/../../x", "escaped")}, "a/../../x"},
        {"a parent step that comes back", {zipFile("a/../b", "b")}, "a/../b"},
        {"an absolute name", {zipFile("/tmp/tolvane-absolute-entry", "escaped")}, "/tmp/tolvane-absolute-entry"},
        {"a link to an absolute place", {zipFolder("tools/"), zipLink("tools/etc", "/etc")}, "tools/etc"},
        {"a link above the folder", {zipFolder("tools/"), zipLink("tools/up", "../..")}, "tools/up"},
    };
    for (const auto& row : rows) {
        // A new bench for each row keeps files left by one archive from affecting the checks of
        // the next.
        InstallBench bench;
        const auto item = bench.offer("platform-tools", row.entries);
        EXPECT_EQ(bench.failureOf(item), "Couldn't unpack " + item.sha1 + ".zip: it holds \"" + row.named +
                                             "\", which points outside its folder")
            << row.what;
        EXPECT_FALSE(fs::exists(bench.sdk / "platform-tools")) << row.what;
        // Staging happens below .temp, so a parent step that was followed would put "x" in .temp
        // or, one level higher, in the SDK folder. Both places are checked.
        EXPECT_FALSE(fs::exists(bench.sdk / "x")) << row.what;
        EXPECT_FALSE(fs::exists(bench.sdk / ".temp" / "x")) << row.what;
        EXPECT_EQ(bench.workFolder(), std::vector<std::string>{}) << row.what;
    }
    // This path lies outside the benches and isn't removed with them, so it is checked once after
    // all rows.
    EXPECT_FALSE(fs::exists("/tmp/tolvane-absolute-entry"));
}

TEST(AndroidSDKInstaller, RefusesLinksThatLeaveThroughOtherLinks) {
    InstallBench bench;
    // Each link alone stays inside; "up" through "here" reaches the SDK's
    // work folder.
    const auto item = bench.offer("platform-tools", {zipLink("here", "."), zipLink("up", "here/.."), zipFile("a", "a")});
    EXPECT_EQ(bench.failureOf(item), "Couldn't unpack " + item.sha1 + ".zip: it holds \"up\", which points outside its folder");
    EXPECT_FALSE(fs::exists(bench.sdk / "platform-tools"));
    EXPECT_EQ(bench.workFolder(), std::vector<std::string>{});
}

TEST(AndroidSDKInstaller, UnzipsRefusalIsTheFailure) {
    InstallBench bench;
    // Size and checksum are those of this text, so the download passes its checks and the failure
    // comes from unpacking. The item is built by hand because offer() always makes a valid zip.
    const std::string garbage = "this is no zip archive";
    bench.server.serve("/garbage.zip", garbage);
    const AndroidInstallItem item("extras;garbage", "Garbage", bench.server.url("/garbage.zip"),
                                  static_cast<std::int64_t>(garbage.size()), sha1Hex(garbage), "extras/garbage",
                                  std::nullopt, std::nullopt);
    const auto message = bench.failureOf(item);
    EXPECT_TRUE(message.starts_with("Couldn't unpack " + item.sha1 + ".zip: ")) << message;
    // The words come from unzip itself, so this also checks that its output reaches the user's
    // message.
    EXPECT_NE(message.find("End-of-central-directory signature not found."), std::string::npos) << message;
    // Unlike an archive with a wrong checksum, which is deleted, this one matched its checksum and
    // is kept.
    EXPECT_TRUE(fs::exists(bench.installer.archivePath(item))) << "the archive stays";
    EXPECT_FALSE(fs::exists(bench.sdk / "extras/garbage"));
    EXPECT_EQ(bench.workFolder(), std::vector<std::string>{});
}

// A server that sends more than the repository list's size for an archive
// gets no byte past it written.
TEST(AndroidSDKInstaller, ADownloadStopsAtTheListedSize) {
    InstallBench bench;
    const auto item = bench.offer("platform-tools", platformTools);
    const auto path = "/repository/" + item.sha1 + "-archive.zip";
    // Serving the same path again replaces the archive while the item keeps its old size. The
    // first item.size bytes are still the genuine archive, so its checksum would match: just the
    // surplus can make this install fail.
    bench.server.serve(path, readFile(bench.dir / "made-0.zip") + std::string(2'000'000, 'x'));
    EXPECT_EQ(bench.failureOf(item), "Google's server sent more than the " + TransferRate::sizeText(item.size) +
                                         " listed for " + item.sha1 + "-archive.zip.");
    // The file ends exactly at the listed size, although the server had two million more bytes to
    // send.
    EXPECT_EQ(fs::file_size(bench.installer.archivePath(item)), static_cast<std::uintmax_t>(item.size));
    EXPECT_FALSE(fs::exists(bench.sdk / "platform-tools"));
}

// Archives that unpack to far more than their size are refused, whether
// they say so or claim less, and leave no half-unpacked folder behind.
TEST(AndroidSDKInstaller, RefusesArchivesThatUnpackFarBeyondTheirSize) {
    InstallBench bench;
    // 16 MiB of zeros shrink about a thousandfold when deflated, far past the limit of 100 times
    // the archive's size that the message below names.
    const std::string zeros(16 << 20, '\0');
    const auto zip = bench.dir / "bomb.zip";
    writeZip(zip, {zipFolder("platform-tools/"), zipFile("platform-tools/zeros.bin", zeros)});
    const auto honest = readFile(zip);
    // The same archive claiming another size for its file (little-endian),
    // in its entry's local header and in the central directory.
    const auto claiming = [&](std::string bytes, const std::string& size) {
        // The uncompressed size is at offset 22 of a local header and 24 of a central directory
        // entry. The name starts at 30 in the first and 46 in the second, hence the extra 16.
        // Comparing the 24 characters of the name leaves the folder's entry alone and skips
        // signatures that belong to something else.
        for (const auto& [signature, sizeAt] : {std::pair{std::string("PK\x03\x04", 4), 22},
                                                std::pair{std::string("PK\x01\x02", 4), 24}})
            for (auto at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4))
                if (bytes.compare(at + 30 + (signature[2] == '\x01' ? 16 : 0), 24, "platform-tools/zeros.bin") == 0)
                    bytes.replace(at + static_cast<std::size_t>(sizeAt), 4, size);
        return bytes;
    };
    // Little-endian E8 03 00 00 is 0x3E8, or 1000. The explicit length keeps the zero bytes, at
    // which a plain string literal would end.
    const auto lying = claiming(honest, std::string("\xE8\x03\0\0", 4));  // a thousand bytes
    // A small file claiming 1 GiB: only what it says tells, before unzip.
    writeZip(zip, {zipFolder("platform-tools/"), zipFile("platform-tools/zeros.bin", std::string(1000, '\0'))});
    // 00 00 00 40 is 0x40000000, which is 1 GiB. The real content is a thousand bytes, so this
    // archive would unpack to little; its claim alone gets it refused.
    const auto boasting = claiming(readFile(zip), std::string("\0\0\0\x40", 4));
    // Makes sure the patch found its headers. Otherwise the "claiming less" case would just repeat
    // the "declared" one.
    ASSERT_NE(lying, honest);
    for (const auto& [label, bytes] : {std::pair{"declared", honest}, std::pair{"claiming less", lying},
                                       std::pair{"claiming more", boasting}}) {
        SCOPED_TRACE(label);
        const auto sha1 = sha1Hex(bytes);
        bench.server.serve("/" + sha1 + ".zip", bytes);
        const AndroidInstallItem item("platform-tools", "Platform tools", bench.server.url("/" + sha1 + ".zip"),
                                      static_cast<std::int64_t>(bytes.size()), sha1, "platform-tools", std::nullopt,
                                      std::nullopt);
        const auto message = bench.failureOf(item);
        EXPECT_TRUE(message.starts_with("Couldn't unpack " + sha1 + ".zip: ")) << message;
        // A claim of a thousand bytes is below 100 times this archive's size, so the declared size
        // can't be what refuses it. For that case the test fixes just the start of the message.
        if (std::string(label) != "claiming less") {
            EXPECT_EQ(message, "Couldn't unpack " + sha1 + ".zip: it would unpack to more than " +
                                   TransferRate::sizeText(item.size * 100));
        }
        EXPECT_FALSE(fs::exists(bench.sdk / "platform-tools"));
        EXPECT_EQ(bench.workFolder(), std::vector<std::string>{});
    }
}

TEST(AndroidSDKInstaller, RefusesItemsWhoseChecksumOrFolderCantBePaths) {
    InstallBench bench;
    const auto good = bench.offer("platform-tools", platformTools);
    // Copies the good item and sets the two fields, so that in each row below one of them is bad
    // and the other is valid.
    const auto with = [&](std::string sha1, std::string folder) {
        auto item = good;
        item.sha1 = std::move(sha1);
        item.folder = std::move(folder);
        return item;
    };
    // The checksum becomes part of a file name, so parent steps, slashes and an empty value are
    // refused. The folder must name a place below the SDK: climbing out, an absolute path, an
    // empty value and ".", which is the SDK folder itself, are refused as well.
    for (const auto& item : {with("../../etc/x", "platform-tools"), with("", "platform-tools"),
                             with("abc/def", "platform-tools"), with(good.sha1, "../platform-tools"),
                             with(good.sha1, "/usr/lib/android"), with(good.sha1, "a/../../b"), with(good.sha1, ""),
                             with(good.sha1, ".")}) {
        EXPECT_EQ(bench.failureOf(item),
                  "Tolvane can't install Package platform-tools: Google's list gives it an unusable checksum or folder.")
            << item.sha1 << " " << item.folder;
        // Discarding takes the same bad items and must neither throw nor turn the checksum into a
        // path to delete.
        bench.installer.discard(item);
    }
    EXPECT_FALSE(fs::exists(bench.downloads)) << "nothing was touched";
    EXPECT_FALSE(fs::exists(bench.sdk));
    bench.installer.discard(good);  // no archive: nothing happens
}

TEST(AndroidSDKInstaller, KeepsTheReplacedVersionWhileAnEmulatorRuns) {
    InstallBench bench;
    bench.installer.install(bench.offer("platform-tools", platformTools), bench.sdk, nullptr);

    // The real pgrep, and a process whose command line names qemu.
    ChildProcess emulator("/bin/sleep", {"qemu-system-x86_64-tolvane-test", "600"}, bench.dir.path());
    // Without a second argument this installer uses its default finder, while bench.installer
    // keeps the script that reports no emulator. Both share one downloads folder.
    AndroidSDKInstaller whileRunning(bench.downloads);
    const auto newer = bench.offer("platform-tools", {zipFile("platform-tools/adb", "newer adb")});
    whileRunning.install(newer, bench.sdk, nullptr);
    EXPECT_EQ(readFile(bench.sdk / "platform-tools" / "adb"), "newer adb");
    const auto work = bench.workFolder();
    // Stops the test here if the count is wrong, because work[0] is read next.
    ASSERT_EQ(work.size(), 1u);
    EXPECT_TRUE(work[0].starts_with("tolvane-previous-platform-tools-")) << work[0];
    // The old version was moved aside whole, so a running emulator can go on using its files.
    EXPECT_EQ(readFile(bench.sdk / ".temp" / work[0] / "adb"), "#!/bin/sh\necho adb\n");

    // The next install with no emulator running sweeps it away.
    bench.installer.install(bench.offer("extras;other", {zipFile("x", "x")}), bench.sdk, nullptr);
    EXPECT_TRUE(waitUntil([&] { return bench.workFolder().empty(); }, std::chrono::seconds(30)));
}

TEST(AndroidSDKInstaller, ReplacesAPackageAndDropsTheOldOneWithNoEmulator) {
    InstallBench bench;
    bench.installer.install(bench.offer("platform-tools", platformTools), bench.sdk, nullptr);
    bench.installer.install(bench.offer("platform-tools", {zipFile("platform-tools/adb", "newer adb")}), bench.sdk,
                            nullptr);
    // lib64 and source.properties from the first version are gone: the folder is replaced, not
    // merged with the new contents.
    EXPECT_EQ(namesIn(bench.sdk / "platform-tools"), (std::vector<std::string>{"adb", "package.xml"}));
    EXPECT_TRUE(waitUntil([&] { return bench.workFolder().empty(); }, std::chrono::seconds(30)));
}

namespace {

// Two callers of one item: the first holds the download after 100 bytes,
// the second has joined it.
struct TwoCallers {
    // The order matters: the item needs the bench, the path needs the item, and the archive needs
    // both.
    InstallBench bench;
    AndroidInstallItem item = bench.offer("platform-tools", platformTools);
    std::string path = "/repository/" + item.sha1 + "-archive.zip";
    fs::path archive = bench.installer.archivePath(item);
    Task<> first;
    Task<> second;

    TwoCallers() {
        // The hold must be set before the first caller starts, or this small download could finish
        // before anyone joins it.
        bench.server.holdAfter(path, 100);
        first = Task<>::spawn([this] { bench.installer.install(item, bench.sdk, nullptr); });
        // Waiting here settles the roles: the first caller owns the running download before the
        // second one starts. EXPECT is used because googletest's ASSERT macros can't be used in a
        // constructor.
        EXPECT_TRUE(bench.server.waitUntilHolding(path));
        second = Task<>::spawn([this] { bench.installer.install(item, bench.sdk, nullptr); });
        // A count of two shows that the second caller has joined; its thread having started
        // wouldn't be enough.
        EXPECT_TRUE(waitUntil([&] { return AndroidSDKInstaller::callersOf(archive) == 2; }));
    }
    // The callers use the bench: they end before it goes.
    ~TwoCallers() {
        // Released first, so that no task is left waiting for a held response. Both tasks are then
        // cancelled and waited for, which also covers a test that stopped early at an ASSERT.
        bench.server.release(path);
        for (const auto* task : {&first, &second}) {
            task->cancel();
            task->wait();
        }
    }
};

}  // namespace

TEST(AndroidSDKInstaller, CallersOfOneArchiveShareOneInstall) {
    TwoCallers callers;
    callers.bench.server.release(callers.path);
    // value() waits for the task and throws again what it threw, so this covers both the end and
    // the success of the install.
    EXPECT_NO_THROW(callers.first.value());
    EXPECT_NO_THROW(callers.second.value());
    EXPECT_EQ(callers.bench.server.requestsFor(callers.path).size(), 1u) << "one download for both";
    EXPECT_TRUE(fs::exists(callers.bench.sdk / "platform-tools" / "adb"));
    EXPECT_EQ(AndroidSDKInstaller::callersOf(callers.archive), 0);
}

TEST(AndroidSDKInstaller, AJoinedCallerGoesOnWhenTheFirstIsCancelled) {
    TwoCallers callers;
    // The server having sent 100 bytes doesn't mean they are on disk yet, and cancelling too early
    // would make the resumed range start lower. While the file is missing, file_size() returns its
    // error value, which isn't 100, and the polling goes on.
    ASSERT_TRUE(waitUntil([&] {
        std::error_code error;
        return fs::file_size(callers.archive, error) == 100;
    }));
    // The held response isn't released in this test, so the second caller has to finish through a
    // request of its own.
    callers.first.cancel();
    EXPECT_THROW(callers.first.value(), CancellationError);
    EXPECT_NO_THROW(callers.second.value()) << "another caller's cancellation doesn't fail this one";
    EXPECT_TRUE(fs::exists(callers.bench.sdk / "platform-tools" / "adb"));
    const auto requests = callers.bench.server.requestsFor(callers.path);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("range"), "bytes=100-") << "the second install picks up the first's bytes";
}

// ---------------------------------------------------------------------------
// From Google's lists to an SDK folder: the lists and archives come from a
// server of the test's own.

TEST(AndroidSDKInstaller, InstallsWhatTheRepositoryOffers) {
    InstallBench bench;
    // Must be set before the lists are fetched, and lasts until the end of the test. It points the
    // repository's address at the bench's server.
    tolvane::testing::ScopedEnv base("TOLVANE_ANDROID_REPOSITORY", bench.server.url("/android/repository/"));
    // Returns the bytes and their checksum together, because the lists below have to state the
    // size and SHA-1 of exactly what is served.
    const auto archiveOf = [&](const std::string& name, const std::vector<ZipEntry>& entries) {
        writeZip(bench.dir / name, entries);
        const auto bytes = readFile(bench.dir / name);
        return std::pair{bytes, sha1Hex(bytes)};
    };
    const auto [tools, toolsSHA1] = archiveOf("tools.zip", platformTools);
    const auto [image, imageSHA1] =
        archiveOf("image.zip", {zipFolder("x86_64/"), zipFile("x86_64/system.img", "the image"),
                                zipFile("x86_64/source.properties", "Pkg.Revision=5\n")});
    // The lists give bare file names as URLs, so each archive is served in the same folder as the
    // list that names it.
    bench.server.serve("/android/repository/platform-tools_r35.0.2-linux.zip", tools);
    bench.server.serve("/android/repository/sys-img/google_apis/x86_64-36_r05.zip", image);
    bench.server.serve("/android/repository/repository2-3.xml",
                       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<sdk:sdk-repository xmlns:common="http://schemas.android.com/repository/android/common/02" xmlns:generic="http://schemas.android.com/repository/android/generic/02" xmlns:sdk="http://schemas.android.com/sdk/android/repo/repository2/03" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
    <license id="android-sdk-license" type="text">Terms &amp; Conditions
    of the tests.</license>
    <channel id="channel-0">stable</channel>
    <remotePackage path="platform-tools">
        <type-details xsi:type="generic:genericDetailsType"/>
        <revision><major>35</major><minor>0</minor><micro>2</micro></revision>
        <display-name>Android SDK Platform-Tools</display-name>
        <uses-license ref="android-sdk-license"/>
        <channelRef ref="channel-0"/>
        <archives>
            <archive>
                <complete><size>)" + std::to_string(tools.size()) + "</size><checksum>" + toolsSHA1 +
                           R"(</checksum><url>platform-tools_r35.0.2-linux.zip</url></complete>
                <host-os>linux</host-os>
            </archive>
        </archives>
    </remotePackage>
</sdk:sdk-repository>
)");
    // A valid list without packages. The one image found below must therefore come from the
    // google_apis list.
    bench.server.serve("/android/repository/sys-img/google_apis_playstore/sys-img2-3.xml",
                       R"(<sys-img:sdk-sys-img xmlns:sys-img="http://schemas.android.com/sdk/android/repo/sys-img2/03"/>)");
    // This list refers to a license that it doesn't define; the text stands in the main list. The
    // items are made with repository.licenses, where it can be found.
    bench.server.serve("/android/repository/sys-img/google_apis/sys-img2-3.xml",
                       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<sys-img:sdk-sys-img xmlns:common="http://schemas.android.com/repository/android/common/02" xmlns:sys-img="http://schemas.android.com/sdk/android/repo/sys-img2/03" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
    <channel id="channel-0">stable</channel>
    <remotePackage path="system-images;android-36;google_apis;x86_64">
        <type-details xsi:type="sys-img:sysImgDetailsType"><api-level>36</api-level><abi>x86_64</abi></type-details>
        <revision><major>5</major></revision>
        <display-name>Google APIs Intel x86_64 Atom System Image</display-name>
        <uses-license ref="android-sdk-license"/>
        <channelRef ref="channel-0"/>
        <archives><archive><complete><size>)" + std::to_string(image.size()) + "</size><checksum>" + imageSHA1 +
                           R"(</checksum><url>x86_64-36_r05.zip</url></complete></archive></archives>
    </remotePackage>
</sys-img:sdk-sys-img>
)");

    const auto repository = AndroidRepository::fetch();
    // Turns a listed package into an installable item for an x64 host. The result can be empty,
    // hence the check before both items are used.
    const auto toolsItem =
        AndroidInstallItem::make(*repository.newest("platform-tools", "x64"), repository.licenses, "x64");
    const auto images = repository.systemImages("x86_64");
    ASSERT_EQ(images.size(), 1u);
    const auto imageItem = AndroidInstallItem::make(*images[0].package, repository.licenses, "x64");
    ASSERT_TRUE(toolsItem && imageItem);
    bench.installer.install(*toolsItem, bench.sdk, nullptr);
    bench.installer.install(*imageItem, bench.sdk, nullptr);

    // The record keeps the type, revision, name and license reference, but not the channel or the
    // archives. The license's line break and indentation become a single space, and its ampersand
    // stays escaped. The comparison is exact, so a change in attribute order or spacing fails
    // here.
    EXPECT_EQ(readFile(bench.sdk / "platform-tools" / "package.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<ns2:repository xmlns:common=\"http://schemas.android.com/repository/android/common/02\" "
              "xmlns:generic=\"http://schemas.android.com/repository/android/generic/02\" "
              "xmlns:ns2=\"http://schemas.android.com/repository/android/common/02\" "
              "xmlns:sdk=\"http://schemas.android.com/sdk/android/repo/repository2/03\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
              "<license id=\"android-sdk-license\" type=\"text\">Terms &amp; Conditions of the tests.</license>"
              "<localPackage path=\"platform-tools\" obsolete=\"false\">"
              "<type-details xsi:type=\"generic:genericDetailsType\"/>"
              "<revision><major>35</major><minor>0</minor><micro>2</micro></revision>"
              "<display-name>Android SDK Platform-Tools</display-name>"
              "<uses-license ref=\"android-sdk-license\"/></localPackage></ns2:repository>\n");
    EXPECT_TRUE(fs::exists(bench.sdk / "platform-tools" / "adb"));
    const auto imageFolder = bench.sdk / "system-images/android-36/google_apis/x86_64";
    // The archive's own x86_64 folder became the destination, so its files lie directly in it and
    // not one level deeper.
    EXPECT_EQ(namesIn(imageFolder), (std::vector<std::string>{"package.xml", "source.properties", "system.img"}));
    // The code that looks for installed images must recognise what the installer wrote, both for
    // this listed image and in a scan of the SDK.
    EXPECT_TRUE(images[0].isInstalled(bench.sdk));
    EXPECT_EQ(AndroidSystemImage::installed(bench.sdk, "x86_64").size(), 1u);
    EXPECT_NE(readFile(imageFolder / "package.xml")
                  .find("<localPackage path=\"system-images;android-36;google_apis;x86_64\" obsolete=\"false\">"),
              std::string::npos);
    EXPECT_TRUE(namesIn(bench.downloads).empty()) << "no archive stays behind";
}
