// The computer's helper jar, as built, pushed through the real adb server and
// run by the virtual phone's app_process: the view hierarchy, text insertion
// and the locale list answer as their callers read them, and a class the
// class path doesn't hold aborts as app_process does.
#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "TestZip.h"
#include "UIAutomatorDump.h"
#include "VirtualAndroidPhone.h"

namespace tolvane::testing {
namespace {

const std::string pushedJar = "/data/local/tmp/tolvane-hierarchy-12345.jar";
const std::string withUiAutomator = "CLASSPATH=/system/framework/uiautomator.jar:" + pushedJar;
const std::string testApp = "com.vantorel.tolvane.testapp";

std::string helperJar() { return (binPath("..") / "share" / "tolvane" / "tolvane-hierarchy.jar").string(); }

std::string zipEntryText(const std::string& archive, const std::string& name) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!zip) return {};
    std::string bytes;
    if (zip_file_t* file = zip_fopen(zip, name.c_str(), 0)) {
        char buffer[16 * 1024];
        for (zip_int64_t n; (n = zip_fread(file, buffer, sizeof buffer)) > 0;) bytes.append(buffer, std::size_t(n));
        zip_fclose(file);
    }
    zip_discard(zip);
    return bytes;
}

class DeviceHelpersThroughAdb : public ::testing::Test {
protected:
    AdbServerProcess adb;
    std::unique_ptr<VirtualAndroidPhone> phone;

    void start(VirtualAndroidPhone::Options options = {}) {
        phone = std::make_unique<VirtualAndroidPhone>(options);
        adb.connect(*phone);
        ASSERT_EQ(adb.run({"-s", phone->serial(), "push", helperJar(), pushedJar}).status, 0);
    }
    AdbRun shell(const std::string& line, const std::string& input = {}) {
        return adb.run({"-s", phone->serial(), "shell", "-T", line}, 30, input);
    }
    std::string execOut(const std::string& line) { return adb.run({"-s", phone->serial(), "exec-out", line}).out; }
    std::string viewHierarchy(const std::string& arguments, const std::string& classPath = withUiAutomator) {
        return execOut(classPath + " app_process / com.vantorel.tolvane.ViewHierarchy " + arguments);
    }
    std::string systemDump() {
        auto out = execOut("uiautomator dump /dev/tty");
        return out.substr(0, out.rfind("</hierarchy>") + 12);
    }
    void tap(const std::map<std::string, std::string>& node) {
        int x1, y1, x2, y2;
        ASSERT_EQ(std::sscanf(node.at("bounds").c_str(), "[%d,%d][%d,%d]", &x1, &y1, &x2, &y2), 4);
        ASSERT_EQ(shell(fmt::format("input tap {} {}", (x1 + x2) / 2, (y1 + y2) / 2)).status, 0);
    }
};

TEST_F(DeviceHelpersThroughAdb, TheViewHierarchyHelperDumpsTheScreenShown) {
    start();
    ASSERT_EQ(shell("am start -n " + testApp + "/.MainActivity").status, 0);
    // The helper's dump is the screen's, without uiautomator's status line.
    const auto xml = viewHierarchy("/dev/tty 500 1500");
    EXPECT_EQ(xml, systemDump());
    EXPECT_EQ(parseDump(xml)[testApp + ":id/counter"]["text"], "Count 0");
    tap(parseDump(xml)[testApp + ":id/counter"]);
    EXPECT_EQ(parseDump(viewHierarchy("/dev/tty 500 500"))[testApp + ":id/counter"]["text"], "Count 1");

    // Given a file, it writes there and prints nothing.
    EXPECT_EQ(viewHierarchy("/data/local/tmp/screen.xml 500 1500"), "");
    EXPECT_EQ(shell("cat /data/local/tmp/screen.xml").out, systemDump());

    const std::pair<std::string, std::string> answers[] = {
        {"/dev/tty 500", "ERROR: expected a file, an idle time and a wait in milliseconds\n"},
        {"/dev/tty 500 soon", "ERROR: the idle time and the wait must be whole milliseconds\n"},
    };
    for (const auto& [arguments, answer] : answers) EXPECT_EQ(viewHierarchy(arguments), answer) << arguments;
    // Without UI Automator's classes it can't work on this phone at all.
    EXPECT_EQ(viewHierarchy("/dev/tty 500 1500", "CLASSPATH=" + pushedJar),
              "UNSUPPORTED: java.lang.NoClassDefFoundError: Failed resolution of: "
              "Lcom/android/uiautomator/core/UiAutomationShellWrapper;\n");
}

TEST_F(DeviceHelpersThroughAdb, APhoneWithAnOlderUiAutomatorCantRunTheHierarchyHelper) {
    start({.oldUiAutomator = true});
    const auto answer = viewHierarchy("/dev/tty 500 1500");
    EXPECT_EQ(answer.rfind("UNSUPPORTED: java.lang.NoSuchMethodError: ", 0), 0u) << answer;
    EXPECT_NE(systemDump().find("<hierarchy"), std::string::npos) << "uiautomator's own dump still works";
}

TEST_F(DeviceHelpersThroughAdb, TextFromStandardInputGoesIntoTheFocusedField) {
    start();
    ASSERT_EQ(shell("am start -n " + testApp + "/.MainActivity").status, 0);
    auto insert = [&](const std::string& text, const std::string& count, const std::string& classPath = withUiAutomator) {
        return shell(classPath + " app_process / com.vantorel.tolvane.InsertText " + count, text);
    };
    const std::string text = "h\xC3\xA9llo \"$HOME\" 'it''s' \\n\n\xF0\x9F\x98\x80";
    // No field has the focus yet: keys it is, and nothing changes.
    EXPECT_EQ(insert(text, std::to_string(text.size())).out, "KEYS");
    EXPECT_EQ(parseDump(systemDump())[testApp + ":id/name"]["text"], "Your name");

    tap(parseDump(systemDump())[testApp + ":id/name"]);
    const auto inserted = insert(text, std::to_string(text.size()));
    EXPECT_EQ(inserted.status, 0);
    EXPECT_EQ(inserted.out, "INSERTED");
    EXPECT_EQ(parseDump(systemDump())[testApp + ":id/name"]["text"], text);
    // The count says how many bytes are the text; an empty text is one too.
    EXPECT_EQ(insert("abcdef", "3").out, "INSERTED");
    EXPECT_EQ(insert("", "0").out, "INSERTED");
    EXPECT_EQ(parseDump(systemDump())[testApp + ":id/name"]["text"], text + "abc");

    const std::pair<std::string, std::string> refused[] = {
        {"-1", "abc"},      // a negative count
        {"many", "abc"},    // no count
        {"10", "abc"},      // the input ends before the count
        {"3 4", "abc"},     // two arguments
    };
    for (const auto& [count, input] : refused) EXPECT_EQ(insert(input, count).out, "KEYS") << count;
    EXPECT_EQ(insert("abc", "3", "CLASSPATH=" + pushedJar).out, "KEYS") << "needs UI Automator";
    EXPECT_EQ(parseDump(systemDump())[testApp + ":id/name"]["text"], text + "abc");
}

TEST_F(DeviceHelpersThroughAdb, TheLocaleListIsReadAndChanged) {
    start();
    auto locales = [&](const std::string& argument = "") {
        return shell("CLASSPATH=" + pushedJar + " app_process / com.vantorel.tolvane.SystemLocales" +
                     (argument.empty() ? "" : " " + argument))
            .out;
    };
    EXPECT_EQ(locales(), "LOCALES en-US\n");
    EXPECT_EQ(locales("fr-fr"), "LOCALES fr-FR,en-US\n");
    EXPECT_EQ(locales("zh-hant-tw"), "LOCALES zh-Hant-TW,fr-FR,en-US\n");
    EXPECT_EQ(locales("EN-us"), "LOCALES en-US,zh-Hant-TW,fr-FR\n") << "a listed locale moves first";
    EXPECT_EQ(shell("getprop persist.sys.locale").out, "en-US\n");
    EXPECT_EQ(locales("'fr,de'"), "FAILED java.lang.IllegalArgumentException: not one locale tag: fr,de\n");
    EXPECT_EQ(locales(), "LOCALES en-US,zh-Hant-TW,fr-FR\n");
}

// As on a phone, classes load only from a jar's classes.dex, and only from
// one whose header and checksum hold: a jar of class files, or a copy whose
// dex was damaged, can't start a helper.
TEST_F(DeviceHelpersThroughAdb, AClassTheClassPathDoesntHoldAbortsAppProcess) {
    start();
    ASSERT_EQ(shell("echo not a jar > /data/local/tmp/other.jar").status, 0);
    TempDir local;
    auto dex = zipEntryText(helperJar(), "classes.dex");
    ASSERT_GT(dex.size(), 0x70u);
    writeZip(local / "classes.jar", {zipFile("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"),
                                     zipFile("com/vantorel/tolvane/SystemLocales.class", "\xCA\xFE\xBA\xBE" + dex)});
    dex[dex.size() - 1] = char(dex.back() ^ 0x01);
    writeZip(local / "damaged.jar", {zipFile("classes.dex", dex)});
    for (const char* jar : {"classes.jar", "damaged.jar"})
        ASSERT_EQ(adb.run({"-s", phone->serial(), "push", (local / jar).string(), std::string("/data/local/tmp/") + jar}).status,
                  0);
    const std::pair<std::string, std::string> launches[] = {
        {"CLASSPATH=" + pushedJar, "com.vantorel.tolvane.NoSuchHelper"},
        {"CLASSPATH=/data/local/tmp/other.jar", "com.vantorel.tolvane.SystemLocales"},
        {"CLASSPATH=/data/local/tmp/gone.jar", "com.vantorel.tolvane.SystemLocales"},
        {"", "com.vantorel.tolvane.SystemLocales"},
        {"CLASSPATH=/data/local/tmp/classes.jar", "com.vantorel.tolvane.SystemLocales"},
        {"CLASSPATH=/data/local/tmp/damaged.jar", "com.vantorel.tolvane.SystemLocales"},
    };
    for (const auto& [classPath, className] : launches) {
        const auto run = adb.run({"-s", phone->serial(), "shell", classPath + " app_process / " + className});
        EXPECT_EQ(run.status, 134) << classPath;
        EXPECT_EQ(run.out + run.err, "Aborted \n") << classPath;
    }
    const auto log = shell("logcat -d").out;
    EXPECT_NE(log.find("E appproc : ERROR: could not find class 'com.vantorel.tolvane.NoSuchHelper'"), std::string::npos) << log;
    EXPECT_NE(log.find("Didn't find class \"com.vantorel.tolvane.SystemLocales\" on path: DexPathList[[zip file "
                       "\"/data/local/tmp/other.jar\"]"),
              std::string::npos)
        << log;
    // Each abort leaves a native crash in the crash buffer.
    const auto crashes = shell("logcat -d -b crash").out;
    EXPECT_EQ(crashes.rfind("--------- beginning of crash\n", 0), 0u) << crashes;
    std::size_t headers = 0;
    const std::string header = "F DEBUG   : *** ***";
    for (auto at = crashes.find(header); at != std::string::npos; at = crashes.find(header, at + 1)) ++headers;
    EXPECT_EQ(headers, std::size(launches));
    EXPECT_NE(crashes.find("name: main  >>> app_process <<<"), std::string::npos);
}

TEST_F(DeviceHelpersThroughAdb, TheShellTestsFilesInIfBlocks) {
    start();
    const std::pair<std::string, std::string> lines[] = {
        {"if [ -r " + pushedJar + " ]; then echo yes; else echo no; fi", "yes\n"},
        {"if [ -r /data/local/tmp/gone ]; then echo yes; else echo no; fi", "no\n"},
        {"if [ -d /sdcard ]; then echo dir; fi; echo after", "dir\nafter\n"},
        {"if true; then if [ -f /sdcard ]; then echo a; else echo b; fi; fi && echo c", "b\nc\n"},
        {"[ abc = abc ] && echo same; [ a != a ] || echo differ", "same\ndiffer\n"},
        {"if true; then echo open", ""},
    };
    for (const auto& [line, out] : lines) EXPECT_EQ(shell(line).out, out) << line;
    EXPECT_EQ(shell("if true; then echo open").status, 2);
}

}  // namespace
}  // namespace tolvane::testing
