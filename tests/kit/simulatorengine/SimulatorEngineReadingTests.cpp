// A virtual iPhone's elements read off its picture by text recognition,
// through the helper program built beside the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/TextRecognizer.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

class SimulatorEngineReadingAVirtualPhone : public testing::VirtualPhoneEngine {
protected:
    void SetUp() override { bootLive("Reading Phone"); }

    // Opens the test app and waits until its picture shows it.
    std::vector<UIElementInfo> openTestAppAndRead() {
        const auto icon = element("Tolvane Test");
        EXPECT_TRUE(icon && icon->frame);
        if (!icon || !icon->frame) return {};
        const auto size = engine->screenSize();
        const auto centre = icon->frame->center();
        engine->tap({centre.x / size.width, centre.y / size.height});
        std::vector<UIElementInfo> read;
        EXPECT_TRUE(testing::waitUntil(
            [&] {
                read = engine->elements();
                return !TextRecognizer::matches("Show Alert", read).empty();
            },
            60s));
        return read;
    }
};

TEST_F(SimulatorEngineReadingAVirtualPhone, ElementsAreTheTextOnThePictureWhereTheAppDrewIt) {
    const auto read = openTestAppAndRead();
    const Size screen = engine->screenSize();
    for (const auto& element : read) {
        SCOPED_TRACE(element.label);
        EXPECT_EQ(element.type, "Text");
        EXPECT_EQ(element.source, "ocr");
        EXPECT_EQ(element.value, std::nullopt);
        EXPECT_FALSE(element.label.empty());
        // In points of the screen, not pixels of the picture.
        EXPECT_TRUE(Rect(0, 0, screen.width, screen.height).contains(element.frame)) << element.frame.maxY();
        for (double side : {element.frame.minX(), element.frame.minY(), element.frame.width(), element.frame.height()})
            EXPECT_EQ(side, std::floor(side));
    }

    // Each control's text lies inside the frame the app's accessibility
    // reading gives that control.
    for (const auto& [identifier, text] : std::vector<std::pair<std::string, std::string>>{
             {"counter", "Count"},
             {"name", "Your name"},
             {"hello", "Show Alert"},
             {"list", "List"},
             {"openedURL", "Opened URL"}}) {
        SCOPED_TRACE(text);
        const auto control = element(identifier);
        ASSERT_TRUE(control && control->frame);
        const auto found = TextRecognizer::find(text, read);
        ASSERT_TRUE(found) << read.size() << " lines read";
        EXPECT_TRUE(control->frame->insetBy(-2, -2).contains(found->frame))
            << "[" << found->frame.minX() << ", " << found->frame.minY() << ", " << found->frame.width() << ", "
            << found->frame.height() << "]";
        EXPECT_GT(found->frame.width(), 0);
        EXPECT_GT(found->frame.height(), 0);
    }
    // The recogniser takes the Wi-Fi row's switch for a character and loses
    // the hyphen beside it: only the start of that row's text is sure.
    const auto wifi = element("wifi");
    ASSERT_TRUE(wifi && wifi->frame);
    EXPECT_TRUE(std::any_of(read.begin(), read.end(), [&](const UIElementInfo& line) {
        return line.label.rfind("Wi", 0) == 0 && wifi->frame->insetBy(-2, -2).contains(line.frame);
    }));
}

}  // namespace
}  // namespace tolvane
