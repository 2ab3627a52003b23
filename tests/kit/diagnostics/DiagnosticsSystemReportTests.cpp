// The system report's one-line summaries of tool runs, with real child
// processes: output joined on one line, failures with their status and the
// head of what they printed, and a program that can't start; and the
// report's lines, whatever this machine's tools answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "diagnostics/Diagnostics.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Gives the tests throwaway shell scripts to run, so that Diagnostics::probe starts a real child
// process whose output, stream and exit status the test chose.
struct DiagnosticsProbeFixture : ::testing::Test {
    TempDir dir;
    // The owner's execute bit is needed because probe starts the file itself and the "#!/bin/sh"
    // line picks the shell.
    std::string script(const std::string& name, const std::string& body) {
        const auto path = dir / name;
        writeFile(path, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }
};

}  // namespace

TEST_F(DiagnosticsProbeFixture, ARunIsSummedUpOnOneLine) {
    struct Case {
        const char* what;
        std::string body;
        std::string line;
    };
    // Longer than a failure may show: of these 300 characters the summary is expected to keep 200
    // after "failed (1): ".
    const std::string longError(300, 'e');
    const std::vector<Case> cases{
        {"several lines, exit 0", "printf 'Xcode 26.1\\nBuild version 17B55\\n'", "Xcode 26.1, Build version 17B55"},
        {"standard output before standard error, trimmed", "echo ' out'; echo 'err ' >&2", "out, err"},
        {"nothing printed", "exit 0", ""},
        {"a failure", "echo 'xcrun: error: unable to find utility' >&2; exit 72",
         "failed (72): xcrun: error: unable to find utility"},
        {"a long failure", "printf '" + longError + "' >&2; exit 1", "failed (1): " + longError.substr(0, 200)},
    };
    for (const auto& c : cases) EXPECT_EQ(Diagnostics::probe(script("probe", c.body), {}), c.line) << c.what;
    // The bar between $1 and $2 shows that the two arguments arrive separately and in order.
    EXPECT_EQ(Diagnostics::probe(script("args", "echo \"$1|$2\""), {"devicectl", "--version"}), "devicectl|--version");
    EXPECT_EQ(Diagnostics::probe((dir / "missing").string(), {"-p"}), "didn't run");
}

TEST(DiagnosticsSystemReport, EveryLineComesInItsPlaceWhateverTheToolsDo) {
    const auto report = Diagnostics::systemReport();
    std::vector<std::string> lines;
    // The condition is <= so that a report ending in a newline still yields its empty last piece.
    // At the last line end becomes size(), start becomes size() + 1 and the loop stops.
    for (std::size_t start = 0, end; start <= report.size(); start = end + 1) {
        end = report.find('\n', start);
        if (end == std::string::npos) end = report.size();
        lines.push_back(report.substr(start, end - start));
    }
    const std::vector<std::string> starts{"Xcode: ",  "Developer folder: ", "devicectl: ",        "CoreSimulator: ",
                                          "Developer disk images: ", "adb: ", "Android emulator: "};
    // Stops the test before lines[i] could run past the end; further lines after these seven are
    // allowed.
    ASSERT_GE(lines.size(), starts.size()) << report;
    for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << report;
    EXPECT_FALSE(report.ends_with("\n"));
}
