// The client with the real helper program, with helpers that misbehave
// (tests/support/programs/fake-ocr-helper.cpp), and without a helper.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "LoggedErrors.h"
#include "TestSupport.h"
#include "OCRFixtures.h"
#include "foundation/TolvaneError.h"
#include "ocr/OCRHelper.h"

using namespace tolvane;
using tolvane::testing::pictureWithText;
using tolvane::testing::plainPicture;
using tolvane::testing::TempDir;

namespace {

const std::string crashStart =
    "Text recognition crashed (in the text recognizer, Tesseract; Tolvane runs it in a helper process, which ";
// A helper that ran out of time is no crash.
const std::string hangStart =
    "Text recognition hung (in the text recognizer, Tesseract; Tolvane runs it in a helper process, which ";
const std::string crashEnd = "). Try again: the next call starts a new one, or take a screenshot to read the screen.";

class OCRClient : public ::testing::Test {
  protected:
    // A helper program that runs the fake helper in `mode`.
    std::string fakeHelper(const std::string& mode) {
        const auto n = std::to_string(helpers_++);
        const auto path = folder_ / ("helper-" + n);
        tolvane::testing::writeFile(path, "#!/bin/sh\necho $$ > '" + (folder_ / ("pid-" + n)).string() + "'\nexec '" + tolvane::testing::binPath("fake-ocr-helper").string() +
                                              "' " + mode + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }

    static std::string failureOf(OCRHelper& helper, int width = 4, int height = 2,
                                 const std::vector<std::string>& languages = {}) {
        try {
            helper.recognize(*plainPicture(8, 4, {255, 255, 255, 255}), width, height, languages);
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.code(), std::nullopt);
            EXPECT_EQ(error.inputSent(), std::nullopt);
            EXPECT_EQ(error.message(), error.localizedMessage());
            return error.message();
        }
        ADD_FAILURE() << "the call succeeded";
        return {};
    }

    static std::vector<OCRLine> linesOf(OCRHelper& helper) {
        return helper.recognize(*plainPicture(8, 4, {255, 255, 255, 255}), 4, 2, {});
    }

    // The process id of the n-th fake helper that was started.
    pid_t startedPid(int n) const {
        return pid_t(std::stoi(tolvane::testing::readFile(folder_ / ("pid-" + std::to_string(n)))));
    }

    static bool isZombie(pid_t pid) {
        std::string stat;
        try {
            stat = tolvane::testing::readFile("/proc/" + std::to_string(pid) + "/stat");
        } catch (...) {
            return false;
        }
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close + 1, 3, " Z ") != 0) return false;
        // A helper of several threads shows its first one ended while the
        // others still end: it can be waited for only once it alone is left.
        std::error_code error;
        std::size_t threads = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error))
            ++threads;
        return !error && threads == 1;
    }

    // True when the process is gone and reaped: not even a zombie is left.
    static bool reaped(pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD && ::kill(pid, 0) == -1;
    }

    TempDir folder_;
    int helpers_ = 0;
};

}  // namespace

TEST_F(OCRClient, FindsTheHelperProgramBesideTheRunningProgram) {
    // The tests run from build/bin/, where the helper program is built.
    EXPECT_EQ(OCRHelper::defaultExecutable(), tolvane::testing::binPath("tolvane-ocr").string());
    EXPECT_EQ(&OCRHelper::defaultExecutable(), &OCRHelper::defaultExecutable());
}

TEST_F(OCRClient, ReadsScreenTextThroughTheHelperProgramAndKeepsItRunning) {
    ASSERT_TRUE(std::filesystem::exists(tolvane::testing::binPath("tolvane-ocr")));
    OCRHelper helper(tolvane::testing::binPath("tolvane-ocr").string());
    EXPECT_EQ(helper.processID(), std::nullopt);  // started by the first call
    const auto picture = pictureWithText({393, 400}, 3, {{"Notifications", Rect(40, 100, 300, 30)}});
    const auto lines = helper.recognize(*picture, 393, 400, {"en-US"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Notifications");
    EXPECT_NEAR(lines[0].y, 100.0 / 400, 0.03);
    const auto pid = helper.processID();
    ASSERT_TRUE(pid);
    EXPECT_TRUE(helper.recognize(*plainPicture(30, 30, {0, 0, 0, 255}), 30, 30, {}).empty());
    EXPECT_EQ(helper.processID(), pid);
    // A whole phone screen at its pixel size: a frame of 12 MB.
    const auto phone = pictureWithText({393, 852}, 3, {{"Screen Time", Rect(40, 700, 300, 30)}});
    const auto phoneLines = helper.recognize(*phone, phone->width, phone->height, {});
    ASSERT_EQ(phoneLines.size(), 1u);
    EXPECT_EQ(phoneLines[0].text, "Screen Time");
    EXPECT_NEAR(phoneLines[0].y, 700.0 / 852, 0.02);
    EXPECT_EQ(helper.processID(), pid);
}

TEST_F(OCRClient, SendsFramesThroughAPipeAsLargeAsTheSystemAllows) {
    OCRHelper helper(fakeHelper("lines"));
    ASSERT_EQ(linesOf(helper).size(), 1u);
    // The helper's standard input, opened again from here: the same pipe.
    const int input = ::open(("/proc/" + std::to_string(*helper.processID()) + "/fd/0").c_str(),
                             O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(input, 0);
    const int size = ::fcntl(input, F_GETPIPE_SZ);
    ::close(input);
    EXPECT_EQ(size, std::stoi(tolvane::testing::readFile("/proc/sys/fs/pipe-max-size")));
}

TEST_F(OCRClient, ReadsTheSamePixelsInThisProcessWithoutAHelper) {
    tolvane::testing::LoggedLines errors('E');
    OCRHelper helper(std::nullopt);
    EXPECT_EQ(errors.lines(),
              std::vector<std::string>{"OCR: no tolvane-ocr helper in this build; recognizing text in the app"});
    const auto picture = pictureWithText({393, 400}, 3, {{"Notifications", Rect(40, 100, 300, 30)}});
    const auto lines = helper.recognize(*picture, 393, 400, {});
    OCRHelper program(tolvane::testing::binPath("tolvane-ocr").string());
    EXPECT_EQ(lines, program.recognize(*picture, 393, 400, {}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(helper.processID(), std::nullopt);
}

TEST_F(OCRClient, ReplacesAHelperKilledBetweenCallsSilently) {
    tolvane::testing::LoggedLines errors('E');
    OCRHelper helper(tolvane::testing::binPath("tolvane-ocr").string());
    EXPECT_TRUE(linesOf(helper).empty());
    const auto first = *helper.processID();
    ::kill(first, SIGKILL);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return isZombie(first); }, std::chrono::seconds(30)));
    EXPECT_TRUE(linesOf(helper).empty());
    EXPECT_NE(helper.processID(), first);
    EXPECT_TRUE(reaped(first));
    EXPECT_EQ(errors.lines(), std::vector<std::string>{});
}

TEST_F(OCRClient, AnswersWithTheRepliesOfARunningHelper) {
    OCRHelper answering(fakeHelper("lines"));
    EXPECT_EQ(linesOf(answering), (std::vector<OCRLine>{{"frame 1", 0.25, 0, 0.5, 1}}));
    EXPECT_EQ(linesOf(answering), (std::vector<OCRLine>{{"frame 2", 0.25, 0, 0.5, 1}}));

    OCRHelper empty(fakeHelper("neither"));
    EXPECT_EQ(linesOf(empty), std::vector<OCRLine>{});

    // An error in the reply fails the call; the helper keeps serving.
    for (const auto& [mode, text] : {std::pair{"error", "the model is out of order"}, std::pair{"both", "half done"}}) {
        tolvane::testing::LoggedLines errors('E');
        OCRHelper failing(fakeHelper(mode));
        EXPECT_EQ(failureOf(failing), std::string("Text recognition failed: ") + text);
        const auto pid = failing.processID();
        ASSERT_TRUE(pid);
        EXPECT_EQ(failureOf(failing), std::string("Text recognition failed: ") + text);
        EXPECT_EQ(failing.processID(), pid);
        EXPECT_EQ(errors.lines(), std::vector<std::string>{});
    }
}

TEST_F(OCRClient, RefusesPicturesItCannotSendBeforeStartingAHelper) {
    OCRHelper helper(fakeHelper("lines"));
    for (const auto& [width, height] : {std::pair{0, 2}, std::pair{4, 0}, std::pair{20000, 20000}})
        EXPECT_EQ(failureOf(helper, width, height), "Could not read the screen's pixels for text recognition.");
    EXPECT_EQ(helper.processID(), std::nullopt);
}

TEST_F(OCRClient, SaysWhenTheHelperCannotStart) {
    OCRHelper helper((folder_ / "missing" / "tolvane-ocr").string());
    EXPECT_EQ(failureOf(helper), "Could not start text recognition (tolvane-ocr): No such file or directory");
    EXPECT_EQ(helper.processID(), std::nullopt);
}

TEST_F(OCRClient, ReportsAHelperThatEndsDuringACallAndStartsANewOneNext) {
    struct Case {
        const char* mode;
        std::string description;
    };
    const std::vector<Case> cases{
        {"exit:3", "exited (status 3)"},
        {"signal", "crashed (signal 11)"},
        {"garbage", "crashed (signal 15)"},  // it waits for the next frame until stopped
        {"empty", "crashed (signal 15)"},
        {"huge", "crashed (signal 15)"},  // refused at once, not read for 30 s
    };
    for (const auto& c : cases) {
        tolvane::testing::LoggedLines errors('E');
        OCRHelper helper(fakeHelper(c.mode));
        EXPECT_EQ(failureOf(helper, 4, 2), crashStart + c.description + crashEnd) << c.mode;
        EXPECT_EQ(errors.lines(), std::vector<std::string>{"OCR: the tolvane-ocr helper " + c.description +
                                                           " while reading a 4\u00D72 frame"})
            << c.mode;
        EXPECT_EQ(helper.processID(), std::nullopt) << c.mode;
    }
}

TEST_F(OCRClient, AHelperThatRefusesTheHeaderIsReportedWithItsStatus) {
    // Over 4096 bytes of languages: the client sends them, the helper refuses.
    OCRHelper helper(tolvane::testing::binPath("tolvane-ocr").string());
    EXPECT_EQ(failureOf(helper, 4, 2, {std::string(4097, 'x')}), crashStart + "exited (status 2)" + crashEnd);
    EXPECT_TRUE(linesOf(helper).empty());  // the next call has a new helper
}

TEST_F(OCRClient, EndsAHelperThatHangsAtTheDeadlineAndReapsIt) {
    // The hanging helper is deaf to SIGTERM: only a kill ends it.
    tolvane::testing::LoggedLines errors('E');
    OCRHelper helper(fakeHelper("hang"), std::chrono::milliseconds(300));
    EXPECT_EQ(failureOf(helper), hangStart + "was ended after 0.3 s without an answer" + crashEnd);
    EXPECT_EQ(errors.lines(),
              std::vector<std::string>{"OCR: the tolvane-ocr helper hung and was ended after 0.3 s while reading a 4\u00D72 frame"});
    EXPECT_TRUE(reaped(startedPid(0)));
    EXPECT_EQ(helper.processID(), std::nullopt);

    // One that reads nothing: a frame larger than the pipe holds can't be
    // sent, and the same deadline ends that.
    OCRHelper deaf(fakeHelper("deaf"), std::chrono::milliseconds(300));
    EXPECT_EQ(failureOf(deaf, 400, 400), hangStart + "was ended after 0.3 s without an answer" + crashEnd);
    EXPECT_TRUE(reaped(startedPid(1)));
}

TEST_F(OCRClient, LeavesNoHelperBehindWhenItGoes) {
    pid_t pid = 0;
    {
        OCRHelper helper(tolvane::testing::binPath("tolvane-ocr").string());
        EXPECT_TRUE(linesOf(helper).empty());
        pid = *helper.processID();
    }
    EXPECT_TRUE(reaped(pid));
    {
        // One that outlives its input and is deaf to SIGTERM is killed.
        OCRHelper helper(fakeHelper("stubborn"));
        EXPECT_EQ(linesOf(helper).size(), 1u);
    }
    EXPECT_TRUE(reaped(startedPid(0)));
}
