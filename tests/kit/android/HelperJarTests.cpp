// The device-side helper jar as built. Its form is judged by what Android's
// runtime demands of a jar on app_process's class path (one classes.dex
// whose header, checksum and signature hold, read by the platform's own dex
// reader) and its classes and entry points by an independent disassembler.
// Its behaviour is judged by running its Dalvik code, translated back to
// Java bytecode by an independent translator, where the device lacks what
// the programs need (here, no Android classes at all): they answer the way
// their callers read, never a stack trace instead of the answer.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Shell.h"

using namespace tolvane;
using tolvane::testing::binPath;
using tolvane::testing::TempDir;

namespace {

std::filesystem::path helperJar() { return binPath("..") / "share" / "tolvane" / "tolvane-hierarchy.jar"; }

Shell::Output runTool(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input = "") {
    return Shell::run(program, arguments, std::nullopt, 120, std::vector<std::uint8_t>(input.begin(), input.end()),
                      false, std::nullopt, nullptr);
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string classesDex() {
    const auto out = runTool("/usr/bin/unzip", {"-p", helperJar().string(), "classes.dex"});
    EXPECT_EQ(out.status, 0) << out.stderrText();
    return std::string(out.stdout.begin(), out.stdout.end());
}

std::uint32_t u32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);  // little-endian, as the format is
    return value;
}

const std::set<std::string> helperClasses = {"Lcom/vantorel/tolvane/InsertText;", "Lcom/vantorel/tolvane/SystemLocales;",
                                             "Lcom/vantorel/tolvane/ViewHierarchy;"};

// The jar's Dalvik code as Java class files: what the tests below run.
class HelperPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(helperJar())) << helperJar();
        tolvane::testing::writeFile(folder / "classes.dex", classesDex());
        const auto translated = runTool("/usr/bin/python3", {"-O", "-m", "enjarify.main", "--force", "--output",
                                                             (folder / "back.jar").string(), (folder / "classes.dex").string()});
        ASSERT_EQ(translated.status, 0) << translated.stdoutText() << translated.stderrText();
        ASSERT_NE(translated.stdoutText().find("3 classes translated successfully, 0 classes had errors"), std::string::npos)
            << translated.stdoutText();
    }

    // The JVM's verifier would want the Android classes that the code names;
    // on a phone ART verifies it against the real ones.
    Shell::Output runHelper(const std::string& program, std::vector<std::string> arguments, const std::string& input = "") {
        std::vector<std::string> command = {"-XX:+UnlockDiagnosticVMOptions", "-XX:-BytecodeVerificationRemote", "-cp",
                                            (folder / "back.jar").string(), "com.vantorel.tolvane." + program};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runTool("/usr/bin/java", command, input);
    }

    TempDir folder;
};

}  // namespace

// A phone's runtime loads classes from classes.dex alone: a jar of class
// files can't start. The header's size, checksum (Adler-32 of everything
// after it) and signature (SHA-1 of everything after that) must hold, or the
// runtime refuses the file.
TEST(HelperJar, HoldsOneClassesDexThatAndroidsRuntimeLoads) {
    ASSERT_TRUE(std::filesystem::exists(helperJar())) << helperJar();
    const auto listing = runTool("/usr/bin/unzip", {"-Z1", helperJar().string()});
    EXPECT_EQ(listing.stdoutText(), "classes.dex\n");

    const std::string dex = classesDex();
    ASSERT_GE(dex.size(), 0x70u);
    // Version 035 or 037: what Android 7.0 (API level 24) reads.
    EXPECT_TRUE(dex.compare(0, 8, std::string("dex\n035\0", 8)) == 0 || dex.compare(0, 8, std::string("dex\n037\0", 8)) == 0)
        << dex.substr(0, 7);
    EXPECT_EQ(u32(dex, 32), dex.size()) << "file_size";
    EXPECT_EQ(u32(dex, 36), 0x70u) << "header_size";
    EXPECT_EQ(u32(dex, 40), 0x12345678u) << "endian_tag";

    const auto* bytes = reinterpret_cast<const unsigned char*>(dex.data());
    const auto adler = adler32(adler32(0, nullptr, 0), bytes + 12, uInt(dex.size() - 12));
    EXPECT_EQ(u32(dex, 8), std::uint32_t(adler)) << "checksum";
    unsigned char sha[SHA_DIGEST_LENGTH];
    SHA1(bytes + 32, dex.size() - 32, sha);
    EXPECT_EQ(dex.substr(12, SHA_DIGEST_LENGTH), std::string(reinterpret_cast<const char*>(sha), SHA_DIGEST_LENGTH))
        << "signature";

    // The platform's own reader checks the checksum and verifies the file's
    // structure.
    TempDir folder;
    tolvane::testing::writeFile(folder / "classes.dex", dex);
    const auto checked = runTool("/usr/bin/dexdump", {"-c", (folder / "classes.dex").string()});
    EXPECT_EQ(checked.status, 0) << checked.stderrText();
    EXPECT_NE(checked.stdoutText().find("Checksum verified"), std::string::npos) << checked.stdoutText();
    const auto dumped = runTool("/usr/bin/dexdump", {(folder / "classes.dex").string()});
    EXPECT_EQ(dumped.status, 0);
    EXPECT_EQ(dumped.stderrText(), "") << "the reader's verifier complained";

    // The three programs, each with its entry point.
    std::set<std::string> classes;
    std::istringstream lines(runTool("/usr/bin/baksmali", {"list", "classes", (folder / "classes.dex").string()}).stdoutText());
    for (std::string line; std::getline(lines, line);) classes.insert(line);
    EXPECT_EQ(classes, helperClasses);
    const std::string dump = dumped.stdoutText();
    for (const auto& name : helperClasses) {
        const auto at = dump.find("Class descriptor  : '" + name + "'");
        ASSERT_NE(at, std::string::npos) << name;
        const auto next = dump.find("Class descriptor", at + 1);
        const std::string block = dump.substr(at, next == std::string::npos ? std::string::npos : next - at);
        const std::regex main(R"(name +: 'main'\n +type +: '\(\[Ljava/lang/String;\)V'\n +access +: 0x0009 \(PUBLIC STATIC\))");
        EXPECT_TRUE(std::regex_search(block, main)) << name << " has no public static void main(String[])";
    }
}

TEST_F(HelperPrograms, TheHierarchyDumpAnswersOnItsFile) {
    const auto dump = folder / "tty";

    const auto unsupported = runHelper("ViewHierarchy", {dump.string(), "500", "1500"});
    EXPECT_EQ(unsupported.status, 0) << unsupported.stderrText();
    const std::string answer = fileText(dump);
    EXPECT_EQ(answer, "UNSUPPORTED: java.lang.NoClassDefFoundError: com/android/uiautomator/core/UiAutomationShellWrapper\n");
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
        // A file that can't be opened: the answer goes to standard output.
        {{(folder / "none" / "tty").string(), "soon", "500"},
         "ERROR: the idle time and the wait must be whole milliseconds\n"},
    };
    for (const auto& c : wrong) {
        const auto run = runHelper("ViewHierarchy", c.arguments);
        EXPECT_EQ(run.status, 0) << run.stderrText();
        const bool toFile = c.arguments.size() == 3 && std::filesystem::exists(c.arguments[0]);
        EXPECT_EQ(toFile ? fileText(c.arguments[0]) : run.stdoutText(), c.answer) << c.arguments.size() << " arguments";
    }
}

// The text comes on standard input only, as many UTF-8 bytes as the
// argument says; the answer is one word without a line break.
TEST_F(HelperPrograms, TheTextInsertionAnswersOneWord) {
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
        {"two counts", {"1", "1"}, "abc"},
        {"a count that is not a number", {"six"}, "abc"},
        {"a negative count", {"-1"}, "abc"},
    };
    for (const auto& c : cases) {
        const auto run = runHelper("InsertText", c.arguments, c.input);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.stderrText();
        EXPECT_EQ(run.stdoutText(), "KEYS") << c.name << ": without Android's automation the field needs keys";
    }
}

TEST_F(HelperPrograms, TheLocaleHelperAnswersFailedOnALineOfItsOwn) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"fr-FR"}}) {
        const auto run = runHelper("SystemLocales", arguments);
        EXPECT_EQ(run.status, 0) << run.stderrText();
        EXPECT_EQ(run.stdoutText(), "FAILED java.lang.ClassNotFoundException: android.app.ActivityManager\n");
    }
}
