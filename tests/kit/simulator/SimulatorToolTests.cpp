// Helper tools built for the simulator, cached, checked and run. Xcode's
// clang and simctl spawn are played by a small xcrun of the test's own: its
// "clang" writes a script that reports its arguments, and its "spawn" runs
// that script here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "BrokenFiles.h"
#include "Deadlines.h"
#include "Refusal.h"
#include "TestSupport.h"
#include "foundation/TolvaneError.h"
#include "protocols/plist/PropertyList.h"
#include "simulator/SimulatorTool.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Only a text that goes into the cache key: the test's xcrun doesn't look at it, so no Xcode has
// to be installed there.
const std::string xcode = "/Applications/Xcode.app/Contents/Developer";

TEST(SimulatorTool, EntitlementsPlist) {
    auto plist = SimulatorTool::entitlementsPlist({"com.apple.springboard.sbdisplay.service", "com.example.b"});
    // The whole text is compared because it is part of the cache key: a changed space would give
    // each tool a new key.
    EXPECT_EQ(plist,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\"><dict><key>com.apple.springboard.sbdisplay.service</key><true/>"
              "<key>com.example.b</key><true/></dict></plist>");
    // Reading the text back shows that it is a well-formed property list and that each name has
    // become a key with the value true.
    auto read = PropertyList::read(std::string_view(plist));
    ASSERT_NE(read.dictionary(), nullptr);
    EXPECT_EQ(read.dictionary()->size(), 2u);
    EXPECT_EQ(*read.dictionary()->find("com.example.b")->boolean(), true);
    // No entitlements still give a complete plist with an empty dictionary.
    EXPECT_TRUE(SimulatorTool::entitlementsPlist({}).ends_with("<plist version=\"1.0\"><dict></dict></plist>"));
}

TEST(SimulatorTool, CacheKeys) {
    const SimulatorTool tool{"fold", "int main(void) { return 0; }", "<plist/>"};
    // A literal value pins the way the key is worked out. The comparisons below would still pass
    // after a change to it, but tools already in a cache would no longer be found.
    EXPECT_EQ(tool.cacheKey(xcode), "1269ae8733b1fc85");
    EXPECT_EQ((SimulatorTool{"x", "\xC3\xA9", ""}.cacheKey("")), "1b05f9967414b374");  // the text's UTF-8 bytes
    struct Case {
        const char* what;
        SimulatorTool tool;
        std::string developer;
    };
    // Each case changes one of the three inputs and leaves the other two alone, so a key that
    // ignored one of them fails under that case's name. A single space at the end of the source is
    // enough.
    const Case others[] = {
        {"other entitlements", {"fold", tool.source, "<plist></plist>"}, xcode},
        {"other source", {"fold", tool.source + " ", tool.entitlements}, xcode},
        {"another Xcode", tool, "/Applications/Xcode-beta.app/Contents/Developer"},
    };
    for (const auto& c : others) EXPECT_NE(c.tool.cacheKey(c.developer), tool.cacheKey(xcode)) << c.what;
    // The name isn't part of the key, but it is of the entry.
    SimulatorTool renamed = tool;
    // Two tools with the same source and entitlements share a key but not a file, because the
    // entry is the name, a dash and the key.
    renamed.name = "unfold";
    EXPECT_EQ(renamed.cacheKey(xcode), tool.cacheKey(xcode));
    EXPECT_EQ(tool.cacheEntry(xcode).filename(), "fold-1269ae8733b1fc85");
}

TEST(SimulatorTool, TheBuildCommandLine) {
    // The linker puts the entitlements file into the section __TEXT,__entitlements of the tool,
    // which is how the entitlements get into the built file. The order matters to the xcrun below
    // as well: it takes the word after -o as the output path.
    EXPECT_EQ(SimulatorTool::buildArguments("/tmp/t/fold.entitlements", "/tmp/t/fold", "/tmp/t/fold.m"),
              (Strings{"--sdk", "iphonesimulator", "clang", "-arch", "x86_64", "-mios-simulator-version-min=27.0",
                       "-fobjc-arc", "-framework", "Foundation",
                       "-Wl,-sectcreate,__TEXT,__entitlements,/tmp/t/fold.entitlements", "-o", "/tmp/t/fold",
                       "/tmp/t/fold.m"}));
}

// The message is the last line of stderr that isn't blank, without its line end. With no such line
// it is "status" and the number.
TEST(SimulatorTool, WhyARunFailed) {
    struct Case {
        int status;
        std::string stderrText;
        const char* message;
    };
    // In the third case the search goes back past a line of two spaces and an empty line to reach
    // the usage text. In the fourth there is only a line end, so the status 2 is told instead.
    const Case cases[] = {
        {4, "FrontBoard said no\nThe operation couldn't be completed.\n", "The operation couldn't be completed."},
        {3, "", "status 3"},
        {1, "usage: open-app <bundle id> <url>\n\n  \n", "usage: open-app <bundle id> <url>"},
        {2, "\r\n", "status 2"},
        {4, "first\nlast without a line end", "last without a line end"},
    };
    for (const auto& c : cases) {
        Shell::Output output;
        output.status = c.status;
        output.stderr.assign(c.stderrText.begin(), c.stderrText.end());
        EXPECT_EQ(simulatorToolFailure(output), c.message) << c.stderrText;
    }
}

// The source isn't compiled in this test. It is searched for the messages and the FrontBoard names
// that the tool has to contain, and the entitlements must be exactly the one that allows launching
// apps.
TEST(SimulatorTool, TheOpenAppTool) {
    const auto& tool = SimulatorTool::openApp();
    EXPECT_EQ(tool.name, "open-app");
    EXPECT_EQ(tool.entitlements, SimulatorTool::entitlementsPlist({"com.apple.frontboard.launchapplications"}));
    for (const char* text : {"usage: open-app <bundle id> <url>", "not a URL: ",
                             "this simulator has no FrontBoard open service", "FrontBoard didn't answer", "opened",
                             "FBSOpenApplicationService", "FBSOpenApplicationOptions", "__PayloadURL",
                             "__ActivateSuspended", "openApplication:withOptions:completion:"})
        EXPECT_NE(tool.source.find(text), std::string::npos) << text;
}

// An xcrun whose clang writes a script and whose simctl spawn runs it.
class ToolXcrun {
public:
    ToolXcrun() {
        // The script appends to calls/log but doesn't create the folder, so this has to come
        // before the first call.
        fs::create_directories(dir_.path() / "calls");
        testing::writeFile(dir_.path() / "xcrun", R"sh(#!/bin/bash
here=$(dirname "$0")
printf '%s\n' "$*" >>"$here/calls/log"
if [[ $1 == --sdk ]]; then
  if [[ -f $here/clang-fails ]]; then cat "$here/clang-fails" >&2; exit 1; fi
  out=""; previous=""
  for word in "$@"; do [[ $previous == -o ]] && out=$word; previous=$word; done
  { echo '#!/bin/bash'
    echo 'echo "ran $*"'
    echo 'if [[ -n $TOOL_STATUS ]]; then printf "%b" "$TOOL_STDERR" >&2; exit "$TOOL_STATUS"; fi'
    echo 'exit 0'; } >"$out"
  if [[ -f $here/clang-pads ]]; then truncate -s "$(<"$here/clang-pads")" "$out"; fi
  chmod 755 "$out"
  exit 0
fi
if [[ $1 == simctl && $2 == spawn ]]; then shift 3; exec "$@"; fi
exit 64
)sh");
        // A written file isn't executable by itself, and the code under test starts this one as a
        // program.
        fs::permissions(dir_.path() / "xcrun", fs::perms::owner_all);
    }
    // The xcrun command lines so far, one a line.
    Strings calls() const {
        // Gives no lines before the first call. The script ends each entry with a line end, so the
        // search for one succeeds for every line in the log.
        Strings lines;
        auto text = paths("calls/log");
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    // Counts the command lines that begin with --sdk, a failed build included. A run from the
    // cache adds a simctl line to the log but leaves this number alone.
    std::size_t builds() const {
        std::size_t n = 0;
        for (const auto& line : calls()) n += line.starts_with("--sdk");
        return n;
    }
    // From now on each build prints this text to stderr and ends with 1. Tools already in the
    // cache still run.
    void failClang(const std::string& stderrText) { testing::writeFile(dir_.path() / "clang-fails", stderrText); }
    // Makes each built tool `bytes` long, past its script in holes.
    void padBuilds(std::uintmax_t bytes) { testing::writeFile(dir_.path() / "clang-pads", std::to_string(bytes)); }
    // The folder that TMPDIR names, where a test can see whether a build has left something
    // behind.
    fs::path temporary() const { return tmp_.path(); }
    fs::path caches() const { return cache_.path(); }

private:
    // A file that doesn't exist reads as empty, which is the state of the log before the first
    // call.
    std::string paths(const std::string& name) const {
        return fs::exists(dir_.path() / name) ? testing::readFile(dir_.path() / name) : std::string();
    }
    // The folders come before the variables because those are set from the folders' paths. Members
    // go in reverse order, so the environment is put back before the folders are deleted.
    testing::TempDir dir_, cache_, tmp_;
    testing::ScopedEnv xcrunEnv_{"TOLVANE_XCRUN", (dir_.path() / "xcrun").string()};
    // Sends the cache to a folder of the test's own, so each test starts without built tools and
    // leaves the user's cache alone.
    testing::ScopedEnv cacheEnv_{"XDG_CACHE_HOME", cache_.path().string()};
    testing::ScopedEnv tmpEnv_{"TMPDIR", tmp_.path().string()};
};

const SimulatorTool sample{"sample", "int main(void) { return 0; }", SimulatorTool::entitlementsPlist({"a"})};

TEST(SimulatorTool, BuiltOnceIntoAPrivateCache) {
    ToolXcrun xcrun;
    auto entry = sample.executable(xcode);
    EXPECT_EQ(entry, xcrun.caches() / "com.vantorel.tolvane" / "SimulatorTools" / ("sample-" + sample.cacheKey(xcode)));
    EXPECT_EQ(SimulatorTool::cacheFolder(), entry.parent_path());
    EXPECT_EQ(testing::modeOf(entry.parent_path()), 0700u);
    EXPECT_EQ(testing::modeOf(entry), 0700u);
    EXPECT_TRUE(fs::is_empty(xcrun.temporary()));  // the build's folder is gone
    auto build = xcrun.calls().at(0);
    EXPECT_TRUE(build.starts_with("--sdk iphonesimulator clang -arch x86_64")) << build;
    // The build works in a temporary folder named after the tool, and the finished file goes to
    // the cache from there.
    EXPECT_NE(build.find("/tolvane-sample-"), std::string::npos) << build;

    // The second request finds the entry and its hash in order and starts no build.
    EXPECT_EQ(sample.executable(xcode), entry);
    EXPECT_EQ(xcrun.builds(), 1u);

    // Another Xcode, other entitlements: entries of their own; old ones stay.
    auto beta = sample.executable("/Applications/Xcode-beta.app/Contents/Developer");
    SimulatorTool entitled = sample;
    // A copy that differs only in its entitlements, which is enough for an entry of its own.
    entitled.entitlements = SimulatorTool::entitlementsPlist({"a", "b"});
    auto other = entitled.executable(xcode);
    EXPECT_NE(beta, entry);
    EXPECT_NE(other, entry);
    EXPECT_TRUE(fs::exists(entry));
    // One build for the first entry and one each for the other Xcode and the other entitlements.
    EXPECT_EQ(xcrun.builds(), 3u);
}

TEST(SimulatorTool, AnEntryThatChangedIsBuiltAnewBeforeItRuns) {
    ToolXcrun xcrun;
    auto entry = sample.executable(xcode);
    // Kept to show that a rebuild brings back the same bytes.
    auto original = testing::readFile(entry);
    struct Case {
        const char* what;
        std::function<void()> tamper;
    };
    // Each case spoils one thing that the check before a run looks at: the contents, the mode, the
    // recorded hash or the kind of file. The rebuild after each one restores all of them for the
    // next.
    const Case cases[] = {
        {"other contents", [&] { testing::writeFile(entry, "#!/bin/bash\necho gotcha\n"); }},
        {"writable by the group", [&] { fs::permissions(entry, fs::perms::group_write, fs::perm_options::add); }},
        {"writable by others", [&] { fs::permissions(entry, fs::perms::others_write, fs::perm_options::add); }},
        {"not executable", [&] { fs::permissions(entry, fs::perms::owner_read | fs::perms::owner_write); }},
        {"no recorded hash", [&] { fs::remove(entry.string() + ".sha256"); }},
        {"a link in its place",
         [&] {
             // The link leads to the untouched tool, whose contents still match the hash. It is
             // refused for being a link.
             fs::rename(entry, entry.string() + ".real");
             fs::create_symlink(entry.string() + ".real", entry);
         }},
    };
    std::size_t builds = xcrun.builds();
    for (const auto& c : cases) {
        c.tamper();
        // Runs through the whole path of check, rebuild and spawn. The first case would print
        // "gotcha" if the changed file were run.
        EXPECT_EQ(sample.run("UDID", {"x"}, 10, xcode).stdoutText(), "ran x\n") << c.what;
        // Exactly one more build for each case: none would mean that the change went unnoticed.
        EXPECT_EQ(xcrun.builds(), ++builds) << c.what;
        EXPECT_EQ(testing::readFile(entry), original) << c.what;
        EXPECT_FALSE(fs::is_symlink(entry)) << c.what;
    }
    if (::geteuid() == 0) {  // only root can give a file away
        // Contents, mode and hash are still right here, so the owner alone has to bring on the
        // rebuild.
        ASSERT_EQ(::chown(entry.c_str(), 4242, 4242), 0);
        sample.executable(xcode);
        EXPECT_EQ(xcrun.builds(), ++builds);
    }
}

// What stands where the entry or its recorded hash should be and is no
// file of its kind (a FIFO, a link to /dev/zero, 50 MiB, a folder, one this
// user may not read) is never trusted, and never waited on: the tool is
// built anew, or, where the folder can't be replaced, that is said.
TEST(SimulatorTool, AnEntryOrHashThatIsNoFileIsNeverTrusted) {
    ToolXcrun xcrun;
    const auto entry = sample.executable(xcode);
    const fs::path hash = entry.string() + ".sha256";
    std::size_t builds = xcrun.builds();
    // The hash file gets the same treatment as the tool, because the check has to open both.
    for (const auto& file : {entry, hash}) {
        for (const auto& broken : testing::brokenFiles()) {
            SCOPED_TRACE(file.filename().string() + ", " + broken.what);
            broken.plant(file);
            std::string failure;
            // The request runs on a thread with a limit of ten seconds, so that a read that
            // blocks, as on a FIFO, or never ends, as on /dev/zero, shows as a failure of this
            // case and doesn't hang the tests.
            testing::EndingThread running([&] {
                const testing::DeniedAsRoot denied;
                try {
                    sample.executable(xcode);
                } catch (const std::exception& error) {
                    // The text is carried out of the thread and judged after the join, because
                    // only the case of a folder is allowed to fail.
                    failure = error.what();
                }
            });
            running.join(broken.what, std::chrono::seconds(10));
            // Counts for the folder too: the tool is built there as well, and the failure comes
            // when it can't be put in place.
            EXPECT_EQ(xcrun.builds(), ++builds);
            if (broken.what == "a folder") {
                EXPECT_NE(failure, "");
                // Once the folder is out of the way the next request builds again, which is the
                // second build of this case.
                fs::remove_all(file);
                sample.executable(xcode);
                ++builds;
            } else {
                EXPECT_EQ(failure, "");
            }
            // A run with no further build shows that both the entry and its hash were put back in
            // order.
            EXPECT_EQ(sample.run("UDID", {"x"}, 10, xcode).stdoutText(), "ran x\n");
            EXPECT_EQ(xcrun.builds(), builds);
        }
    }
}

// The check before a run hashes the tool as it reads it: a tool larger
// than one could hold to hash (the sanitized build's run to hundreds of
// MiB) is trusted as it was put there, while what is far past any tool's
// size in its place is refused at once and built anew, never read through.
TEST(SimulatorTool, ALargeToolIsHashedAsItIsReadAndOneFarPastAnyToolIsNot) {
    ToolXcrun xcrun;
    // 200 times 2 to the power of 20, which is 209,715,200 bytes.
    constexpr std::uintmax_t large = std::uintmax_t(200) << 20;
    xcrun.padBuilds(large);
    const auto entry = sample.executable(xcode);
    EXPECT_EQ(fs::file_size(entry), large);
    EXPECT_EQ(sample.run("UDID", {"x"}, 10, xcode).stdoutText(), "ran x\n");
    // Still the first build: the run read all 200 MiB, found the recorded hash and used the entry.
    EXPECT_EQ(xcrun.builds(), 1u);

    // Grows the file to 2 to the power of 40 bytes, a tebibyte. The added part is a hole and takes
    // up hardly any disk space, but reading it through would take far longer than the limit below.
    fs::resize_file(entry, std::uintmax_t(1) << 40);
    testing::EndingThread running([&] { EXPECT_EQ(sample.executable(xcode), entry); });
    running.join("the check of a terabyte in the tool's place", std::chrono::seconds(10));
    EXPECT_EQ(xcrun.builds(), 2u);
    // The rebuilt entry has the padded size again, so the huge file was replaced and not merely
    // passed over.
    EXPECT_EQ(fs::file_size(entry), large);
}

// A build that gives what no check could read through is refused as
// such, and nothing of it is left to be tried again.
TEST(SimulatorTool, ABuiltToolFarPastAnyToolsSizeIsRefusedAndRemoved) {
    ToolXcrun xcrun;
    // Here the build itself gives a tebibyte, so building anew can't help and the request has to
    // end in an error.
    xcrun.padBuilds(std::uintmax_t(1) << 40);
    const auto entry = sample.cacheEntry(xcode);
    const auto message = testing::plainFailure([] { sample.executable(xcode); });
    // The message names the path in the cache and not the temporary folder of the build.
    EXPECT_TRUE(message.starts_with("The simulator's " + entry.filename().string() +
                                    " tool that was built can't be used: " + entry.string() + " is larger than"))
        << message;
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(entry.string() + ".sha256"));
}

TEST(SimulatorTool, ACacheFolderThatIsntPrivate) {
    ToolXcrun xcrun;
    auto folder = SimulatorTool::cacheFolder();
    fs::create_directories(folder);
    // Mode 0777 on a folder that is the user's own: this is put right without an error, unlike a
    // folder with another owner.
    fs::permissions(folder, fs::perms::all);
    sample.executable(xcode);
    EXPECT_EQ(testing::modeOf(folder), 0700u);  // closed to others again

    // The part above has been checked by now. What follows needs chown, which other users may not
    // use like this.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give the folder away";
    ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
    EXPECT_EQ(testing::plainFailure([] { sample.executable(xcode); }),
              "The simulator tools folder " + folder.string() + " belongs to someone else");
    fs::remove_all(folder);
    fs::create_directories(folder.parent_path());
    // A link in the folder's place is refused with the same message as a folder of another owner,
    // even though root made both the link and the folder it leads to.
    fs::create_directory_symlink(xcrun.temporary(), folder);
    EXPECT_EQ(testing::plainFailure([] { sample.executable(xcode); }),
              "The simulator tools folder " + folder.string() + " belongs to someone else");
}

TEST(SimulatorTool, AFailedBuild) {
    ToolXcrun xcrun;
    // Each é is two bytes in UTF-8, so a cut by bytes would give another length than a cut by
    // characters.
    xcrun.failClang("fold.m:1:1: error: " + testing::repeated("\xC3\xA9", 400));
    auto message = testing::plainFailure([] { sample.executable(xcode); });
    const std::string prefix = "Couldn't build the simulator's sample tool with Xcode's simulator SDK: ";
    ASSERT_TRUE(message.starts_with(prefix)) << message;
    // The compiler's text is cut to 300 characters. "fold.m:1:1: error: " takes 19 of them, which
    // leaves 281 of the 400 é.
    EXPECT_EQ(message.substr(prefix.size()), "fold.m:1:1: error: " + testing::repeated("\xC3\xA9", 300 - 19));
    // A failed build clears its temporary folder as well, and makes no entry that a later request
    // could take for a tool.
    EXPECT_TRUE(fs::is_empty(xcrun.temporary()));
    EXPECT_FALSE(fs::exists(sample.cacheEntry(xcode)));
}

TEST(SimulatorTool, RunsAndTheirFailures) {
    ToolXcrun xcrun;
    auto output = sample.run("5A3C1E8B", {"-position=book", "-wait"}, 10, xcode);
    EXPECT_EQ(output.stdoutText(), "ran -position=book -wait\n");
    // The device comes first, then the tool's full path in the cache, then the arguments in the
    // order given.
    EXPECT_EQ(xcrun.calls().back(),
              "simctl spawn 5A3C1E8B " + sample.cacheEntry(xcode).string() + " -position=book -wait");

    // The built script reads these variables when it runs, so the cached tool starts to fail
    // without being built again.
    testing::ScopedEnv status("TOOL_STATUS", "4");
    // The doubled backslashes leave \n as two characters in the variable, and the script's printf
    // turns them into line ends. The message is then the second line.
    testing::ScopedEnv stderrText("TOOL_STDERR", "no such app\\nThe operation couldn't be completed.\\n");
    EXPECT_EQ(testing::plainFailure([] { sample.run("U", {}, 10, xcode); }), "The operation couldn't be completed.");
    // Puts the URL and the app in front of the tool's own message, so that the caller learns what
    // couldn't be opened.
    EXPECT_EQ(testing::plainFailure([] {
                  openURLInApp("U", "com.example.app", "https://example.com/a", xcode);
              }),
              "Couldn't open https://example.com/a in com.example.app: The operation couldn't be completed.");
    EXPECT_EQ(xcrun.calls().back(), "simctl spawn U " + SimulatorTool::openApp().cacheEntry(xcode).string() +
                                        " com.example.app https://example.com/a");

    // Set over the two variables above while they are still in scope. With nothing on stderr the
    // message falls back to the status.
    testing::ScopedEnv quiet("TOOL_STDERR", "");
    testing::ScopedEnv three("TOOL_STATUS", "3");
    EXPECT_EQ(testing::plainFailure([] { sample.run("U", {}, 10, xcode); }), "status 3");

    xcrun.failClang("no SDK\n");
    // Another developer folder gives another cache key. With the first one the open-app tool would
    // come from the cache and clang's failure would never be met.
    EXPECT_EQ(testing::plainFailure([] { openURLInApp("U", "com.example.app", "x:y", "/other/Developer"); }),
              "Couldn't open x:y in com.example.app: Couldn't build the simulator's open-app tool with Xcode's "
              "simulator SDK: no SDK\n");
}

}  // namespace
}  // namespace tolvane
