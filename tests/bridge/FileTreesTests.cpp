/*
 * Checks the rules for moving files between a device and this computer: which paths are accepted,
 * how refusals are worded, what the counters report and how local files are made. Paths are
 * handled as text, and a bad one ends in a TaskFailure or an empty result. The tests compare
 * failure messages whole, mostly through failureOf. Only the local tree test writes to disk,
 * inside a temporary folder. The last test runs a coroutine over a tunnel that has already ended.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "FileLinks.h"
#include "FileTasks.h"
#include "FileTrees.h"
#include "RunAwaitable.h"
#include "SessionTestTunnel.h"
#include "TestSupport.h"
#include "TransferStats.h"
#include "protocols/quellink/AfcClient.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge::files {
namespace {

namespace fs = std::filesystem;
using quellink::IoError;
using quellink::QuellinkError;

// Gives the failure's text, or a fixed text that matches no expected message when nothing is
// thrown. Only TaskFailure is caught; another exception leaves this function and fails the test.
std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const TaskFailure& failure) {
        return failure.what();
    }
    return "(no failure)";
}

TEST(DevicePaths, CleaningKeepsNamesAndRefusesWhatNamesNothingOrClimbs) {
    struct Case {
        std::string text;
        std::string cleaned;  // empty: refused
    };
    // Empty parts and single dots are dropped, and one leading slash is added. Backslashes, spaces
    // and names such as "..." or "..a" are ordinary characters and names. A ".." part is refused
    // and not resolved: "a/../b" does not become "/b".
    const Case cases[] = {
        {"Documents/a.txt", "/Documents/a.txt"},
        {"//Documents/./a.txt/", "/Documents/a.txt"},
        {"/Documents//./a.txt/", "/Documents/a.txt"},
        {"/Library/...", "/Library/..."},
        {"a\\b", "/a\\b"},
        {" spaced /x", "/ spaced /x"},
        {"..a/b..", "/..a/b.."},
        {"/", ""},
        {".", ""},
        {"", ""},
        {"././/", ""},
        {"a/../b", ""},
        {"..", ""},
        {"/Documents/..", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The message quotes the path as it was given, not a partly cleaned form.
        if (c.cleaned.empty())
            EXPECT_EQ(failureOf([&] { cleanDevicePath(c.text); }), "invalid path '" + c.text + "'");
        else
            EXPECT_EQ(cleanDevicePath(c.text), c.cleaned);
    }
}

// Differs from cleanDevicePath in one point: a path that names nothing means the container's root
// here, where the other refuses it. Climbing is refused by both.
TEST(DevicePaths, TheContainerRuleNamesTheRootForNothingButSlashesAndDots) {
    EXPECT_EQ(containerPath(""), "/");
    EXPECT_EQ(containerPath("/"), "/");
    EXPECT_EQ(containerPath("./"), "/");
    EXPECT_EQ(containerPath("."), "/");
    EXPECT_EQ(containerPath("Documents/"), "/Documents");
    EXPECT_EQ(failureOf([] { containerPath(".."); }), "invalid path '..'");
    EXPECT_EQ(failureOf([] { containerPath("/./../"); }), "invalid path '/./../'");
}

TEST(DevicePaths, ALocalChildNeverLeavesItsFolder) {
    // Folder and name are joined by exactly one slash, whether or not the folder already ends in
    // one.
    EXPECT_EQ(localChild("/tmp/out", "a.txt"), "/tmp/out/a.txt");
    EXPECT_EQ(localChild("/tmp/out/", "..."), "/tmp/out/...");
    EXPECT_EQ(localChild("/tmp/out", ".hidden"), "/tmp/out/.hidden");
    // The length 3 is needed for the last name: without it the string would end at the zero byte
    // and become "a", which is a valid name.
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "a/b", "../x", "/etc", std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(localChild("/tmp/out", name), std::nullopt);
    }
}

// The wording depends on how the device refused. A failed lookup means the app isn't installed,
// and a denial means its container isn't shared. A connection that closes without an answer leaves
// both open, so that text mentions both. An error of another kind is shown as its debug text after
// the app's id.
TEST(ContainerErrors, TheDevicesRefusalIsToldInWords) {
    const std::string id = "com.example.notes";
    struct Case {
        QuellinkError error;
        std::string text;
    };
    const std::string notShared = id +
                                  "'s data container isn't shared: iOS only opens the containers of apps "
                                  "installed for development (from "
                                  "Xcode or Build & Run)";
    const std::string notOpened = "iOS didn't open " + id +
                                  "'s data container: it only shares the containers of apps installed for "
                                  "development (from Xcode or Build & "
                                  "Run), and the app must be installed";
    // The closed connection appears in two forms, as an unexpected end of file and as the TLS
    // library's message about a missing close_notify; both must lead to the same text.
    const Case cases[] = {
        {QuellinkError::unexpectedResponse("house_arrest VendContainer failed: InstallationLookupFailed"),
         id + " is not installed"},
        {QuellinkError::unexpectedResponse("house_arrest VendContainer failed: ApplicationLookupFailed"),
         id + " is not installed"},
        {QuellinkError::unexpectedResponse("house_arrest VendContainer failed: InstallationPermissionDenied"),
         notShared},
        {QuellinkError::unexpectedResponse("house_arrest VendContainer failed: AccessDenied"), notShared},
        {QuellinkError::unexpectedResponse("house_arrest VendContainer failed: NotAllowed"), notShared},
        {QuellinkError::socket(IoError(IoError::Kind::UnexpectedEof)), notOpened},
        {QuellinkError::socket(
             IoError(IoError::Kind::Other, "peer closed connection without sending TLS close_notify")),
         notOpened},
        {QuellinkError(QuellinkError::Kind::NoEstablishedConnection), id + ": NoEstablishedConnection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.debugText());
        EXPECT_EQ(containerError(id, c.error), c.text);
    }
}

TEST(TransferCounters, TheirJsonListsEveryCounterInKeyOrder) {
    // Unused counters and an empty skipped list are still written out, so a reader of the JSON
    // finds every key.
    EXPECT_EQ(Stats{}.json().dump(), R"({"bytes":0,"directories":0,"files":0,"links":0,"skipped":[]})");
    Stats stats;
    stats.files = 3;
    stats.directories = 2;
    stats.links = 1;
    // More than 32 bits can hold (4,294,967,295), so a narrower counter would show up here.
    stats.bytes = 5'000'000'000ull;
    // Deliberately not in alphabetical order: the entries keep the order in which they were added,
    // while the keys are sorted.
    stats.skipped = {"/b: one", "/a: two"};
    EXPECT_EQ(stats.json().dump(),
              R"({"bytes":5000000000,"directories":2,"files":3,"links":1,"skipped":["/b: one","/a: two"]})");
}

TEST(LocalTrees, NothingIsEverOverwrittenNorWrittenThroughALink) {
    tolvane::testing::TempDir dir;
    const std::string root = dir.path().string();

    EXPECT_EQ(LocalTree::dir(root + "/Documents"), LocalTree::Dir::made);
    EXPECT_EQ(LocalTree::dir(root + "/Documents"), LocalTree::Dir::alreadyThere);
    tolvane::testing::writeFile(dir / "taken", "keep me");
    // The answer alreadyThere is also given when the name belongs to a file, so it doesn't promise
    // that a folder exists.
    EXPECT_EQ(LocalTree::dir(root + "/taken"), LocalTree::Dir::alreadyThere);
    // Only the last folder of a path is made. A missing parent is a failure and is not created on
    // the way.
    EXPECT_EQ(failureOf([&] { LocalTree::dir(root + "/missing/child"); }),
              "write " + root + "/missing/child: No such file or directory (os error 2)");

    // A file is made new, never over an existing file or through a link.
    auto made = LocalTree::file(root + "/Documents/a.txt");
    // The result is used through a pointer below, so the test has to stop here if no file was
    // made.
    ASSERT_TRUE(made);
    EXPECT_EQ(made->writeAll(reinterpret_cast<const std::uint8_t*>("abc"), 3), 0);
    made->setModified(-5);  // before 1970: 1970 itself
    made->close();
    EXPECT_EQ(tolvane::testing::readFile(dir / "Documents/a.txt"), "abc");
    struct stat info {};
    ASSERT_EQ(::stat((root + "/Documents/a.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 0);

    // A name that is taken gives an empty result, not a failure, so the caller can tell it from a
    // real error such as the missing folder below.
    EXPECT_FALSE(LocalTree::file(root + "/taken"));
    EXPECT_EQ(tolvane::testing::readFile(dir / "taken"), "keep me");
    // The link leads to an existing file. The name counts as taken, and the file behind it must
    // keep its content.
    fs::create_symlink(dir / "taken", dir / "pointer");
    EXPECT_FALSE(LocalTree::file(root + "/pointer"));
    EXPECT_EQ(tolvane::testing::readFile(dir / "taken"), "keep me");
    EXPECT_EQ(failureOf([&] { LocalTree::file(root + "/missing/b.txt"); }),
              "write " + root + "/missing/b.txt: No such file or directory (os error 2)");

    // A whole millisecond count is kept; nanoseconds below it are dropped.
    auto timed = LocalTree::file(root + "/timed");
    ASSERT_TRUE(timed);
    // The time is in nanoseconds since 1970. This one splits into 1,700,000,000 seconds and
    // 123,456,789 nanoseconds, of which 123 milliseconds remain, or 123,000,000 nanoseconds.
    timed->setModified(1'700'000'000'123'456'789);
    timed->close();
    ASSERT_EQ(::stat((root + "/timed").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1'700'000'000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123'000'000);
}

TEST(ContainerReach, ATunnelWithoutHouseArrestsShimFailsAsHouseArrest) {
    // The handshake offers only the lockdown service, so looking up house_arrest must fail by
    // name.
    auto rsd = bridge::testing::handshakeWith({"com.apple.mobile.lockdown.remote.trusted"});
    std::string failure = "(no failure)";
    // The coroutine reads its captures through this lambda object. It has a name and so lives
    // until runAwaitable returns.
    auto attempt = [&]() -> quellink::Awaitable<void> {
        auto tunnel = co_await bridge::testing::endedTunnel(rsd);
        // The link holds pointers into the tunnel, so the tunnel is declared first and outlives
        // both the link and the Svc made from it.
        Link link(Link::Tunnel{&tunnel.link, &tunnel.rsd});
        Svc svc(link);
        try {
            co_await svc.appContainer("com.example.notes");
        } catch (const TaskFailure& failed) {
            // Kept outside the coroutine so it can be compared after the run. If appContainer
            // threw nothing, the initial text would remain and the comparison would fail.
            failure = failed.what();
        }
    };
    tolvane::testing::runAwaitable(attempt());
    EXPECT_EQ(failure, "house_arrest: ServiceNotFound");
}

}  // namespace
}  // namespace tolvane::bridge::files
