// Two agents on one real device (the virtual iPhone through the real
// bridge), each calling a tool while the other's is under way, started at
// points the device itself tells of (its count of fingers that went down,
// the text its field holds): each answer must be what the device did, as
// its own screen then shows.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "EngineOnPhone.h"
#include "EngineTools.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "screentools/ScreenHandlers.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "toolbase/ToolRows.h"
#include "typingtools/TypingHandlers.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using tolvane::testing::EngineOnPhone;

json shown(const tolvane::testing::VirtualIPhone& phone) {
    const auto answer = phone.control("screen");
    return answer.rfind("ok ", 0) == 0 ? json::parse(answer.substr(3), nullptr, false) : json();
}

std::string valueOf(const tolvane::testing::VirtualIPhone& phone, const std::string& id) {
    for (const auto& element : shown(phone).value("elements", json::array()))
        if (element.value("id", "") == id) return element.value("value", "");
    return "<no " + id + ">";
}

// The middle of the element's frame on the app's screen, in points.
json middleOf(const tolvane::testing::VirtualIPhone& phone, const std::string& id) {
    for (const auto& element : shown(phone).value("elements", json::array())) {
        if (element.value("id", "") != id) continue;
        const auto& frame = element["frame"];
        return {{"x", frame[0][0].get<double>() + frame[1][0].get<double>() / 2},
                {"y", frame[0][1].get<double>() + frame[1][1].get<double>() / 2}};
    }
    return json::object();
}

std::uint64_t touchesOf(const tolvane::testing::VirtualIPhone& phone) {
    const auto answer = phone.control("touches");
    return answer.rfind("ok ", 0) == 0 ? std::stoull(answer.substr(3)) : 0;
}

// The tool's first text, or the words it was refused with.
std::string answerOf(const std::function<std::vector<MCPContent>()>& call) {
    try {
        const auto contents = call();
        for (const auto& content : contents)
            if (content.kind == MCPContent::Kind::text) return content.text;
        return contents.empty() ? "(nothing)" : "(a picture)";
    } catch (const TolvaneError& error) {
        return "refused: " + error.message();
    }
}

// When the second agent starts, as the device tells it.
enum class Offset { together, afterFirstTouch, whileTyping };

const char* nameOf(Offset offset) {
    switch (offset) {
        case Offset::together: return "together";
        case Offset::afterFirstTouch: return "after the first agent's first touch";
        case Offset::whileTyping: return "while the first agent's text goes in";
    }
    return "?";
}

// The engine live on the virtual iPhone with the test app in front, as the
// one device of two agents' hosts.
struct SharedPhone {
    EngineOnPhone on;
    tt::ToolContext first;
    tt::ToolContext second;

    SharedPhone() {
        on.engine->start();
        EXPECT_TRUE(on.waitLive()) << on.engine->status().message;
        EXPECT_TRUE(on.waitPicture());
        first = tolvane::testing::engineToolContext(on.engine);
        second = tolvane::testing::engineToolContext(on.engine);
        EXPECT_EQ(on.phone.control("launch com.vantorel.tolvane.testapp").rfind("ok", 0), 0u);
        EXPECT_TRUE(tolvane::testing::waitUntil([&] { return valueOf(on.phone, "counter") == "0"; },
                                                std::chrono::seconds(30)));
    }

    // Waits for the device to tell of the offset's moment; false when it never did.
    bool waitFor(Offset offset, std::uint64_t touchesBefore) const {
        switch (offset) {
            case Offset::together: return true;
            case Offset::afterFirstTouch:
                return tolvane::testing::waitUntil([&] { return touchesOf(on.phone) > touchesBefore; },
                                                   std::chrono::seconds(30));
            case Offset::whileTyping:
                return tolvane::testing::waitUntil([&] { return !valueOf(on.phone, "name").empty(); },
                                                   std::chrono::seconds(60));
        }
        return false;
    }
};

TEST(NativeTwoAgentsOnPhone, AFillBesideAnotherAgentsTapEachAnswersWhatThePhoneDid) {
    const tolvane::testing::StandardDefaults standardDefaults;
    const std::string text(300, 'x');
    for (const auto offset : {Offset::together, Offset::afterFirstTouch, Offset::whileTyping}) {
        SCOPED_TRACE(nameOf(offset));
        SharedPhone p;
        const auto touches = touchesOf(p.on.phone);
        std::string filled;
        std::thread agentA(
            [&] { filled = answerOf([&] { return tt::fill({{"field", "Name"}, {"text", text}}, p.first); }); });
        const bool moment = p.waitFor(offset, touches);
        const auto tapped = answerOf([&] { return tt::tapText({{"text", "Count"}}, p.second); });
        agentA.join();
        EXPECT_TRUE(moment);
        EXPECT_TRUE(filled.starts_with("Filled TextField \"Name\"") &&
                    filled.find("with 300 characters.") != std::string::npos)
            << filled;
        EXPECT_TRUE(tapped.starts_with("Tapped \"Count")) << tapped;
        EXPECT_TRUE(tolvane::testing::waitUntil([&] { return valueOf(p.on.phone, "name") == text; },
                                                std::chrono::seconds(10)))
            << valueOf(p.on.phone, "name").size() << " characters in the field";
        EXPECT_TRUE(tolvane::testing::waitUntil([&] { return valueOf(p.on.phone, "counter") == "1"; },
                                                std::chrono::seconds(10)))
            << "the phone counts " << valueOf(p.on.phone, "counter");
    }
}

// A long press held while another agent taps the counter's button: the tap
// waits for the press's lift, so the phone feels two gestures, each where
// it was meant, and the counter goes up by one.
TEST(NativeTwoAgentsOnPhone, ATapDuringAnotherAgentsLongPressLandsAfterIt) {
    const tolvane::testing::StandardDefaults standardDefaults;
    SharedPhone p;
    const auto touches = touchesOf(p.on.phone);
    std::string pressed;
    std::thread agentA([&] {
        pressed = answerOf([&] { return tt::longPress({{"x", 20}, {"y", 800}, {"duration", 2}}, p.first); });
    });
    ASSERT_TRUE(p.waitFor(Offset::afterFirstTouch, touches));
    const auto tapped = answerOf([&] { return tt::tap(middleOf(p.on.phone, "counter"), p.second); });
    agentA.join();
    EXPECT_TRUE(pressed.starts_with("Long pressed")) << pressed;
    EXPECT_TRUE(tapped.starts_with("Tapped")) << tapped;
    EXPECT_EQ(touchesOf(p.on.phone), touches + 2);
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return valueOf(p.on.phone, "counter") == "1"; },
                                            std::chrono::seconds(10)))
        << "the phone counts " << valueOf(p.on.phone, "counter");
}

}  // namespace
}  // namespace tolvane
