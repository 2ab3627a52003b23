// The helper program as a real child: frames in a file as its standard
// input, its replies and its end read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "OCRFixtures.h"
#include "foundation/LittleEndian.h"
#include "ocr/OCRFrame.h"

using namespace tolvane;
using tolvane::testing::ChildProcess;
using tolvane::testing::pictureWithText;
using tolvane::testing::frameHeaderBytes;
using tolvane::testing::plainPicture;
using tolvane::testing::TempDir;

namespace {

void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

struct HelperRun {
    ChildProcess::End end;
    std::vector<nlohmann::json> replies;
    std::string leftOver;  // output bytes that aren't a whole reply
    std::string standardError;
};

class OCRHelperProgram : public ::testing::Test {
  protected:
    // Runs the helper on `input`; `pipeline` is a shell command its output
    // goes to instead of the file.
    HelperRun run(const std::vector<std::uint8_t>& input, const std::string& readerOfOutput = "") {
        const auto inputFile = folder_ / "input";
        tolvane::testing::writeFile(inputFile, std::string(input.begin(), input.end()));
        // bash gives the words after the command string to it as $0 and $1, so the paths need no
        // escaping. With exec the helper takes the shell's place, and the end seen is the helper's
        // own.
        std::vector<std::string> arguments{"bash", "-c", "exec \"$0\" < \"$1\"", binPath("tolvane-ocr").string(),
                                           inputFile.string()};
        // The shell has to stay here, so there is no exec: it reports the status of the pipeline's
        // first command, the helper, where the pipeline's own status would be that of the reader.
        if (!readerOfOutput.empty())
            arguments[2] = "\"$0\" < \"$1\" | " + readerOfOutput + "; exit ${PIPESTATUS[0]}";
        ChildProcess helper("/bin/bash", arguments, folder_.path());
        HelperRun result;
        const auto end = helper.waitForEnd(std::chrono::seconds(60));
        EXPECT_TRUE(end);
        // A helper that didn't end in time has already failed the test above; the empty End just
        // lets the run go on to collect its output.
        result.end = end.value_or(ChildProcess::End{});
        result.standardError = helper.standardError();
        std::string output = helper.standardOutput();
        std::size_t at = 0;
        // `at` never passes the end of the output, so the subtraction can't wrap. A 12-byte reply
        // moves it from 0 to 16; if three bytes follow, the loop stops and they become leftOver.
        while (output.size() - at >= 4) {
            const auto length = loadLittleEndian<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(output.data() + at));
            if (output.size() - at - 4 < length) break;
            // A whole reply that isn't JSON throws here, which fails the test.
            result.replies.push_back(nlohmann::json::parse(output.substr(at + 4, length)));
            at += 4 + length;
        }
        result.leftOver = output.substr(at);
        return result;
    }

    static std::filesystem::path binPath(const std::string& name) { return tolvane::testing::binPath(name); }

    // Each run writes its input to the same name in this folder, so runs of one test follow one
    // another and never overlap.
    TempDir folder_;
};

const nlohmann::json noLines = nlohmann::json::parse(R"({"lines":[]})");

}  // namespace

TEST_F(OCRHelperProgram, ReadsTheTextOfFramesInTheirOrder) {
    std::vector<std::uint8_t> input;
    const auto first = pictureWithText({393, 200}, 3, {{"Airplane Mode", Rect(40, 80, 300, 30)}});
    const auto second = pictureWithText({393, 200}, 3, {{"Personal Hotspot", Rect(40, 120, 300, 30)}});
    append(input, *makeOCRFrame(*first, first->width, first->height, {"en-US"}));
    // A blank frame between two with text: it must get a reply of its own, or the later replies
    // would no longer line up with their frames.
    append(input, *makeOCRFrame(*plainPicture(50, 20, {255, 255, 255, 255}), 50, 20, {}));
    // Sent at a third of its width and height and with no language named, so reduced text has to
    // be readable too.
    append(input, *makeOCRFrame(*second, second->width / 3, second->height / 3, {}));
    const auto result = run(input);
    EXPECT_EQ(result.end, ChildProcess::exitedWith(0));
    ASSERT_EQ(result.replies.size(), 3u);
    EXPECT_EQ(result.replies[0].at("lines").at(0).at("text"), "Airplane Mode");
    EXPECT_FALSE(result.replies[0].contains("error"));
    EXPECT_EQ(result.replies[1], noLines);
    ASSERT_EQ(result.replies[2].at("lines").size(), 1u);
    EXPECT_EQ(result.replies[2].at("lines").at(0).at("text"), "Personal Hotspot");
    EXPECT_EQ(result.standardError, "");
}

TEST_F(OCRHelperProgram, IgnoresTheBytesPastEachRowsPixels) {
    // A stride of 4 × width + 8, the extra bytes black: the picture stays blank.
    std::vector<std::uint8_t> input = frameHeaderBytes(20, 10, 88, 0);
    for (int row = 0; row < 10; ++row) {
        for (int x = 0; x < 20; ++x) append(input, {255, 255, 255, 255});
        append(input, std::vector<std::uint8_t>(8, 0));
    }
    // The second header directly follows the first frame's 10 rows of 88 bytes. If the extra bytes
    // were not consumed with their rows, it would be read from the wrong place.
    append(input, frameHeaderBytes(20, 10, 80, 3));
    append(input, {',', ',', ','});  // only commas: the default language
    append(input, std::vector<std::uint8_t>(800, 255));
    const auto result = run(input);
    EXPECT_EQ(result.end, ChildProcess::exitedWith(0));
    EXPECT_EQ(result.replies, (std::vector<nlohmann::json>{noLines, noLines}));
}

TEST_F(OCRHelperProgram, EndsOnBadHeadersAndCutInput) {
    const auto whole = *makeOCRFrame(*plainPicture(4, 2, {255, 255, 255, 255}), 4, 2, {});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> input;
        int status;
        std::size_t replies;
    };
    // Input that stops early, even inside a frame, is a normal end with status 0; a complete
    // header with fields that can't be accepted ends with status 2. Each bad header breaks one
    // rule: 65535 × 65535 pixels come with a fitting stride, so only their number is wrong.
    std::vector<Case> cases{
        {"empty input", {}, 0, 0},
        {"half a header", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 9), 0, 0},
        {"zero width", frameHeaderBytes(0, 2, 16, 0), 2, 0},
        {"zero height", frameHeaderBytes(4, 0, 16, 0), 2, 0},
        {"stride below the width", frameHeaderBytes(4, 2, 15, 0), 2, 0},
        {"languages over 4096 bytes", frameHeaderBytes(4, 2, 16, 4097), 2, 0},
        {"pixels over the cap", frameHeaderBytes(65535, 65535, 4 * 65535, 0), 2, 0},
        {"cut in the languages", frameHeaderBytes(4, 2, 16, 10), 0, 0},
        {"cut in the pixels", std::vector<std::uint8_t>(whole.begin(), whole.end() - 1), 0, 0},
    };
    // A whole frame, then one of the above: answered, then the same end.
    for (std::size_t i = 2; i < 9; ++i) {
        // The loop's bounds are positions in the list above, from "zero width" to "cut in the
        // pixels", so a case added or moved there means changing them.
        auto input = whole;
        append(input, cases[i].input);
        // The list grows while it is being read. That works because the new case is built in full
        // before the list may move its storage, and the fixed bound keeps the loop off the added
        // cases.
        cases.push_back({cases[i].name, input, cases[i].status, 1});
    }
    // The longest language field accepted, all commas so that it names none, with the 4 × 2 × 4 =
    // 32 pixel bytes after it.
    auto languages4096 = frameHeaderBytes(4, 2, 16, 4096);
    append(languages4096, std::vector<std::uint8_t>(4096, ','));
    append(languages4096, std::vector<std::uint8_t>(32, 255));
    cases.push_back({"4096 language bytes", languages4096, 0, 1});

    for (const auto& c : cases) {
        const auto result = run(c.input);
        EXPECT_EQ(result.end, ChildProcess::exitedWith(c.status)) << c.name;
        EXPECT_EQ(result.replies.size(), c.replies) << c.name;
        // A frame that fails or is cut must not leave part of a reply in the output.
        EXPECT_EQ(result.leftOver, "") << c.name;
        EXPECT_EQ(result.standardError, c.status == 2 ? "tolvane-ocr: bad frame header\n" : "") << c.name;
    }
}

TEST_F(OCRHelperProgram, EndsNormallyWhenItsReaderIsGone) {
    // The reader has gone long before the recognition's reply is written.
    const auto picture = pictureWithText({393, 852}, 3, {{"General", Rect(40, 120, 300, 30)}});
    // `true` exits without reading anything, so the reply meets a pipe with no reader. A helper
    // killed by SIGPIPE would show here as 128 + 13 = 141.
    const auto result = run(*makeOCRFrame(*picture, picture->width, picture->height, {}), "true");
    EXPECT_EQ(result.end, ChildProcess::exitedWith(0));
}

// It takes no arguments: --help says what it is for, anything else is a
// mistake of whoever started it.
TEST_F(OCRHelperProgram, HelpSaysWhatItIsForAndOtherArgumentsAreRefused) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        bool onOutput;
    };
    for (const auto& c : std::vector<Case>{{{"--help"}, 0, true}, {{"-h"}, 0, true}, {{"--languages"}, 64, false}}) {
        SCOPED_TRACE(c.arguments.front());
        // The first entry is the program's own name, so the case's arguments start at the second.
        std::vector<std::string> arguments{"tolvane-ocr"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ChildProcess helper(binPath("tolvane-ocr"), arguments, folder_.path());
        const auto end = helper.waitForEnd(std::chrono::seconds(60));
        EXPECT_EQ(end, ChildProcess::exitedWith(c.status));
        // Help that was asked for goes to standard output, a refusal to standard error; both begin
        // with the same usage text.
        const auto said = c.onOutput ? helper.standardOutput() : helper.standardError();
        EXPECT_TRUE(said.starts_with("usage: tolvane-ocr\nReads text-recognition requests")) << said;
    }
}
