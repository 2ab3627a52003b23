// scroll_to on the virtual iPhone through its real-device engine and the
// real bridge, where the list's tree has no rows and the text is read off
// the picture: on a stream that sends a picture a second, whether a scroll
// moved the content is told from a picture taken after it, so the search
// goes on down the list rather than ending at its first scroll; and turned
// on its side, where the list is laid out in the turned screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "EngineOnPhone.h"
#include "EngineTools.h"
#include "Refusal.h"
#include "devicetools/DeviceHandlers.h"
#include "foundation/UserDefaults.h"
#include "screentools/ScreenHandlers.h"
#include "support/FakeAgentHost.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"
#include "VirtualIPhone.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using tolvane::testing::EngineOnPhone;

json listScreen(const tolvane::testing::VirtualIPhone& phone) {
    const auto answer = phone.control("screen");
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    return json::parse(answer.substr(3), nullptr, false);
}

json listElement(const json& screen, const std::string& id) {
    for (const auto& element : screen.value("elements", json::array()))
        if (element.value("id", "") == id) return element;
    return nullptr;
}

bool listScreenShows(const tolvane::testing::VirtualIPhone& phone, const std::function<bool(const json&)>& test) {
    return tolvane::testing::waitUntil([&] { return test(listScreen(phone)); }, std::chrono::seconds(30));
}

// The engine live on the virtual iPhone, the test app's list of 60 rows
// open at its top, as the one running engine of the agent host.
struct ListOnPhone {
    EngineOnPhone on;
    std::shared_ptr<tolvane::testing::FakeAgentHost> host = std::make_shared<tolvane::testing::FakeAgentHost>();
    tt::ToolContext context;

    ListOnPhone() {
        on.engine->start();
        EXPECT_TRUE(on.waitLive()) << on.engine->status().message;
        EXPECT_TRUE(on.waitPicture());
        context = tolvane::testing::engineToolContext(on.engine, host);
        EXPECT_EQ(on.phone.control("launch com.vantorel.tolvane.testapp").rfind("ok", 0), 0u);
        EXPECT_TRUE(listScreenShows(on.phone, [](const json& s) { return listElement(s, "list").is_object(); }));
        const auto frame = listElement(listScreen(on.phone), "list")["frame"];
        const double x = frame[0][0].get<double>() + frame[1][0].get<double>() / 2;
        const double y = frame[0][1].get<double>() + frame[1][1].get<double>() / 2;
        on.phone.control("tap " + std::to_string(x) + " " + std::to_string(y));
        EXPECT_TRUE(listScreenShows(on.phone, [](const json& s) { return listElement(s, "rows").is_object(); }))
            << listScreen(on.phone).dump();
        // The mirror's picture shows the list too.
        EXPECT_TRUE(tolvane::testing::waitUntil(
            [&] {
                for (const auto& line : on.engine->elements())
                    if (line.label == "Row 1") return true;
                return false;
            },
            std::chrono::seconds(30)));
    }
};

TEST(NativeScrollTools, ScrollToFindsARowFarDownWhileTheStreamIsSlowToSendThePicture) {
    ListOnPhone t;
    ASSERT_EQ(t.on.phone.control("stream-pace 10000"), "ok");
    // A refusal of the search says what became of the session meanwhile.
    std::vector<MCPContent> answer;
    try {
        answer = tt::scrollTo({{"text", "Row 45"}}, t.context);
    } catch (const std::exception& error) {
        FAIL() << error.what() << "\nThe engine's statuses:\n" << t.on.publishedText();
    }
    ASSERT_FALSE(answer.empty());
    const auto& text = answer.front().text;
    EXPECT_TRUE(text.starts_with("\"Row 45\" (Text) is on screen at (")) << text;
    EXPECT_NE(text.find(") after "), std::string::npos) << text;

    // At the end of the list a scroll that moves nothing still ends the search.
    const auto failure = tolvane::testing::errorMessage([&] { tt::scrollTo({{"text", "Row 99"}}, t.context); });
    EXPECT_TRUE(failure.starts_with("Reached the end of the content scrolling down (the last scroll moved nothing), "
                                    "and no \"Row 99\" on "))
        << failure;
    const auto shown = t.on.engine->elements();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const UIElementInfo& line) { return line.label == "Row 60"; }))
        << "the list's last row isn't on screen";
}

// A scroll's "changes" on the list, whose rows the tree doesn't describe,
// are told by a picture from after the scroll. With the stream held to a
// picture every 10 s, the mirror's latest picture still shows the list at
// its top when the scroll has ended: judged by that one, a list that moved
// would seem not to have. And one that didn't move is told unchanged,
// whichever picture shows it.
TEST(NativeScrollTools, AScrollsChangesAreToldByAPictureFromAfterIt) {
    struct Case {
        const char* direction;
        bool moves;  // the list is at its top
    } cases[] = {{"down", true}, {"up", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        ListOnPhone t;
        const auto listed = tt::listElements(json::object(), t.context);
        ASSERT_FALSE(listed.empty());
        ASSERT_NE(listed.front().text.find("CollectionView"), std::string::npos) << listed.front().text;
        ASSERT_EQ(t.on.phone.control("stream-pace 10000"), "ok");
        const auto answer =
            tt::scroll({{"direction", c.direction}, {"distance", 400}, {"then", "changes"}}, t.context);
        std::string text;
        for (const auto& content : answer) text += content.text + "\n";
        EXPECT_EQ(text.find("(what it shows changed, by the picture") != std::string::npos, c.moves) << text;
        EXPECT_EQ(text.find("Nothing changed on screen") == std::string::npos, c.moves) << text;
        EXPECT_EQ(text.find("can't be told"), std::string::npos) << text;
        // What the phone's list did.
        const auto shown = t.on.engine->elements();
        EXPECT_EQ(std::any_of(shown.begin(), shown.end(), [](const UIElementInfo& line) { return line.label == "Row 1"; }),
                  !c.moves);
    }
}

// Turned on its side, the phone lays its list out in the turned screen, so
// the picture reads upright: scroll_to finds a row far down, read off that
// picture, and comes back to the first, and the mirror then shows them.
// Each landscape in a test of its own, as each takes a few dozen strokes.
void expectScrollToFindsARowTurned(const char* orientation, int turns) {
    const tolvane::testing::StandardDefaults standardDefaults;
    ListOnPhone t;
    auto shows = [&](const std::string& label) {
        const auto shown = t.on.engine->elements();
        return std::any_of(shown.begin(), shown.end(),
                           [&](const UIElementInfo& line) { return line.label == label; });
    };
    const auto turned = tt::rotate({{"orientation", orientation}}, t.context).at(0).text;
    ASSERT_EQ(turned.rfind("Rotated to", 0), 0u) << turned;
    ASSERT_TRUE(tolvane::testing::waitUntil(
        [&] {
            const auto latest = t.on.engine->video()->latest();
            return t.on.engine->video()->frameTurns() == turns && latest &&
                   (latest->width > latest->height) == (turns % 2 == 1);
        },
        std::chrono::seconds(30)));

    const auto found = tt::scrollTo({{"text", "Row 30"}}, t.context).at(0).text;
    EXPECT_TRUE(found.starts_with("\"Row 30\" (Text) is on screen at (")) << found;
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return shows("Row 30"); }, std::chrono::seconds(20)));
    const auto back = tt::scrollTo({{"text", "Row 1"}, {"direction", "up"}}, t.context).at(0).text;
    EXPECT_TRUE(back.starts_with("\"Row 1\" (Text) is on screen at (")) << back;
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return shows("Row 1"); }, std::chrono::seconds(20)));
}

TEST(NativeScrollTools, ScrollToFindsARowOnAPhoneTurnedLandscapeLeft) {
    expectScrollToFindsARowTurned("landscape_left", 3);
}

TEST(NativeScrollTools, ScrollToFindsARowOnAPhoneTurnedLandscapeRight) {
    expectScrollToFindsARowTurned("landscape_right", 1);
}

TEST(NativeScrollTools, ScrollToFindsARowOnAPhoneTurnedUpsideDown) {
    expectScrollToFindsARowTurned("portrait_upside_down", 2);
}

}  // namespace
}  // namespace tolvane
