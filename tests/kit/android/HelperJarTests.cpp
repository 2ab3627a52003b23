// The device-side helper jar as built: its three programs load on a Java
// runtime and, where the device lacks what they need (here, no Android
// classes at all), answer the way their callers read: never a stack trace
// instead of the answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Shell.h"
#include "TestSupport.h"

using namespace tolvane;
using tolvane::testing::binPath;
using tolvane::testing::TempDir;

namespace {

std::filesystem::path helperJar() { return binPath("..") / "share" / "tolvane" / "tolvane-hierarchy.jar"; }

Shell::Output runHelper(const std::string& program, std::vector<std::string> arguments,
                        const std::string& input = "") {
    std::vector<std::string> command = {"-cp", helperJar().string(), "com.vantorel.tolvane." + program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Shell::run("/usr/bin/java", command, std::nullopt, 60, std::vector<std::uint8_t>(input.begin(), input.end()),
                      false, std::nullopt, nullptr);
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(HelperJar, TheHierarchyDumpAnswersOnItsFile) {
    ASSERT_TRUE(std::filesystem::exists(helperJar())) << helperJar();
    TempDir folder;
    const auto dump = folder / "tty";

    const auto unsupported = runHelper("ViewHierarchy", {dump.string(), "500", "1500"});
    EXPECT_EQ(unsupported.status, 0) << unsupported.stderrText();
    const std::string answer = fileText(dump);
    EXPECT_EQ(answer.rfind("UNSUPPORTED: ", 0), 0u) << answer;
    EXPECT_EQ(answer.find('\n'), answer.size() - 1) << "one line: " << answer;
    EXPECT_EQ(unsupported.stdoutText(), "");

    struct Case {
        std::vector<std::string> arguments;
        const char* answer;
    };
    const Case wrong[] = {
        {{}, "ERROR: expected a file, an idle time and a wait in milliseconds\n"},
        {{dump.string(), "500"}, "ERROR: expected a file, an idle time and a wait in milliseconds\n"},
        {{(folder / "other").string(), "500", "soon"},
         "ERROR: the idle time and the wait must be whole milliseconds\n"},
    };
    for (const auto& c : wrong) {
        const auto run = runHelper("ViewHierarchy", c.arguments);
        const std::string written =
            c.arguments.size() == 3 ? fileText(c.arguments[0]) : run.stdoutText();
        EXPECT_EQ(written, c.answer) << c.arguments.size() << " arguments";
    }
}

// The text comes on standard input only, as many UTF-8 bytes as the
// argument says; the answer is one word without a line break.
TEST(HelperJar, TheTextInsertionAnswersOneWord) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
    };
    const Case cases[] = {
        {"bytes, not characters", {"6"}, "h\xC3\xA9llo"},
        {"an empty text", {"0"}, ""},
        {"shell characters and an emoji", {"12"}, "'$x\\\n\xF0\x9F\x98\x80\"`;"},
        {"fewer bytes than counted", {"10"}, "abc"},
        {"no count", {}, "abc"},
        {"a count that is not a number", {"six"}, "abc"},
    };
    for (const auto& c : cases) {
        const auto run = runHelper("InsertText", c.arguments, c.input);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.stderrText();
        EXPECT_EQ(run.stdoutText(), "KEYS") << c.name << ": without Android's automation the field needs keys";
    }
}

TEST(HelperJar, TheLocaleHelperAnswersFailedOnALineOfItsOwn) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"fr-FR"}}) {
        const auto run = runHelper("SystemLocales", arguments);
        EXPECT_EQ(run.status, 0) << run.stderrText();
        const std::string out = run.stdoutText();
        EXPECT_EQ(out.rfind("FAILED ", 0), 0u) << out;
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
    }
}
