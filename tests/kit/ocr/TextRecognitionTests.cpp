#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "OCRFixtures.h"
#include "ocr/OCRFrame.h"
#include "ocr/TextRecognition.h"

using namespace tolvane;
using tolvane::testing::pictureWithText;
using tolvane::testing::plainPicture;

namespace {

std::vector<OCRLine> readAtFullSize(const RGBAImage& picture, const std::vector<std::string>& languages = {}) {
    const auto frame = makeOCRFrame(picture, picture.width, picture.height, {});
    return recognizeText(framePixels(*frame), languages);
}

const OCRLine* lineWith(const std::vector<OCRLine>& lines, const std::string& text) {
    auto found = std::find_if(lines.begin(), lines.end(), [&](const OCRLine& line) { return line.text == text; });
    return found == lines.end() ? nullptr : &*found;
}

}  // namespace

TEST(TextRecognition, ReadsLinesWithTheirBoxesAsFractionsFromTheTop) {
    const Size screen{393, 852};
    const auto picture = pictureWithText(screen, 3, {{"Wireless Settings", Rect(40, 120, 300, 30)},
                                                     {"Battery Health", Rect(40, 700, 300, 30)}});
    const auto lines = readAtFullSize(*picture);
    ASSERT_EQ(lines.size(), 2u);
    const auto* top = lineWith(lines, "Wireless Settings");
    const auto* bottom = lineWith(lines, "Battery Health");
    ASSERT_TRUE(top && bottom);
    EXPECT_EQ(top, &lines[0]);  // reading order
    // The glyphs sit inside the frames they were drawn in.
    for (const auto& [line, frame] : {std::pair{top, Rect(40, 120, 300, 30)}, std::pair{bottom, Rect(40, 700, 300, 30)}}) {
        EXPECT_GE(line->x * screen.width, frame.minX() - 1);
        EXPECT_LE(line->x * screen.width, frame.minX() + 4);
        EXPECT_GE(line->y * screen.height, frame.minY() - 1);
        EXPECT_LE((line->y + line->height) * screen.height, frame.maxY() + 1);
        EXPECT_GT(line->width, 0.2);
        EXPECT_LT(line->width, 300 / screen.width);
        EXPECT_GT(line->height, 0.008);
    }
}

TEST(TextRecognition, ReadsNothingOffAPictureWithoutText) {
    EXPECT_TRUE(readAtFullSize(*plainPicture(200, 100, {255, 255, 255, 255})).empty());
    EXPECT_TRUE(readAtFullSize(*plainPicture(1, 1, {0, 0, 0, 0})).empty());
}

TEST(TextRecognition, LeavesOutTextBelowTheSmallestHeight) {
    // Body text on a screen that is far taller than the text: under 0.8 %.
    const auto picture = pictureWithText({393, 4000}, 1, {{"Tiny Print Here", Rect(40, 100, 300, 30)}});
    EXPECT_TRUE(readAtFullSize(*picture).empty());
    const auto readable = pictureWithText({393, 1500}, 1, {{"Tiny Print Here", Rect(40, 100, 300, 30)}});
    EXPECT_FALSE(readAtFullSize(*readable).empty());
}

TEST(TextRecognition, OffersTheInstalledLanguagesAndReadsWithThem) {
    const auto& supported = supportedRecognitionLanguages();
    EXPECT_NE(std::find(supported.begin(), supported.end(), "en-US"), supported.end());
    EXPECT_NE(std::find(supported.begin(), supported.end(), "de-DE"), supported.end());
    EXPECT_EQ(&supported, &supportedRecognitionLanguages());

    const auto picture = pictureWithText({393, 300}, 3, {{"Einstellungen", Rect(40, 100, 300, 30)}});
    for (const std::vector<std::string>& languages :
         {std::vector<std::string>{"de-DE"}, {"de-DE", "en-US"}, {"xx-YY"}, {"en"}}) {
        const auto lines = readAtFullSize(*picture, languages);
        ASSERT_EQ(lines.size(), 1u) << languages.front();
        EXPECT_EQ(lines[0].text, "Einstellungen");
    }
}

TEST(TextRecognition, ReadsEachPictureForItselfWhenTheSameOneComesAgain) {
    // Pictures of one size in turn, the first twice in a row: every reading
    // gives that picture's own text, never the one read before it.
    const Size screen{393, 300};
    const auto first = pictureWithText(screen, 1, {{"Wireless Settings", Rect(40, 100, 300, 30)}});
    const auto second = pictureWithText(screen, 1, {{"Battery Health", Rect(40, 100, 300, 30)}});
    const auto moved = pictureWithText(screen, 1, {{"Wireless Settings", Rect(40, 200, 300, 30)}});
    const std::pair<const RGBAImage*, std::string> readings[] = {
        {first.get(), "Wireless Settings"}, {first.get(), "Wireless Settings"}, {second.get(), "Battery Health"},
        {first.get(), "Wireless Settings"}, {moved.get(), "Wireless Settings"}};
    std::vector<double> tops;
    for (const auto& [picture, text] : readings) {
        const auto lines = readAtFullSize(*picture);
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_EQ(lines[0].text, text);
        tops.push_back(lines[0].y * screen.height);
    }
    EXPECT_EQ(tops[0], tops[1]);
    EXPECT_GT(tops[4], tops[3] + 90);  // the moved line is found where it now is
}
