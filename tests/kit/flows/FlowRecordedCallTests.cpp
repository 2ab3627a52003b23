#include "flows/FlowRecordedCall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using nlohmann::json;

// 2023-11-14 22:13:20.5 UTC, 721692800.5 seconds after 2001-01-01.
const Clock::WallTime callDate = Clock::WallTime(std::chrono::milliseconds(1'700'000'000'500));

FlowRecordedCall bareCall() {
    FlowRecordedCall call;
    call.date = callDate;
    call.tool = "type_text";
    call.arguments = R"({"text":"<5 characters>"})";
    call.secrets = {"text"};
    return call;
}

json bareJSON() {
    return json{{"date", 721692800.5}, {"tool", "type_text"}, {"arguments", R"({"text":"<5 characters>"})"},
                {"secrets", {"text"}}, {"failed", false},     {"isBatch", false}};
}

TEST(FlowRecordedCallTest, BareCallWritesExactlyTheSixAlwaysWrittenKeys) {
    const json written = bareCall();
    EXPECT_EQ(written, bareJSON());
    // The arguments stay JSON text inside a string, not a nested object.
    EXPECT_TRUE(written["arguments"].is_string());
    EXPECT_EQ(written.get<FlowRecordedCall>(), bareCall());
}

TEST(FlowRecordedCallTest, PresentOptionalsSurviveTheJSONFormAndAbsentOnesStayAbsent) {
    auto full = bareCall();
    full.agent = "Claude Code";
    full.deviceName = "iPhone 16";
    full.deviceUDID = "U-1";
    full.failed = true;
    full.isBatch = true;
    full.element = FlowRecordedCall::Element{"Button", "Sign In", std::nullopt, 120.5, std::nullopt};
    full.argumentsTooLong = false;
    full.hidden = {"url"};
    full.deviceNameShared = true;

    const json written = full;
    EXPECT_EQ(written["hidden"], json::array({"url"}));
    EXPECT_EQ(written["deviceNameShared"], true);
    // False is a value of its own: written, unlike an absent flag.
    ASSERT_TRUE(written.contains("argumentsTooLong"));
    EXPECT_EQ(written["argumentsTooLong"], false);
    EXPECT_EQ(written["element"], (json{{"type", "Button"}, {"label", "Sign In"}, {"x", 120.5}}));

    const auto read = json::parse(written.dump()).get<FlowRecordedCall>();
    EXPECT_EQ(read, full);
    EXPECT_EQ(read.element->x, 120.5);
    EXPECT_FALSE(read.element->y.has_value());
    EXPECT_FALSE(read.element->identifier.has_value());
}

TEST(FlowRecordedCallTest, ReadingNeedsTheRequiredKeysWithTheirTypes) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        bool readable;
    };
    const std::vector<Case> cases = {
        {"no secrets", [](json& j) { j.erase("secrets"); }, false},
        {"no date", [](json& j) { j.erase("date"); }, false},
        {"no isBatch", [](json& j) { j.erase("isBatch"); }, false},
        {"date as text", [](json& j) { j["date"] = "2023-11-14"; }, false},
        {"date as Boolean", [](json& j) { j["date"] = true; }, false},
        {"date past what the clock holds", [](json& j) { j["date"] = 7.21693e19; }, false},
        {"date far before the clock's range", [](json& j) { j["date"] = -1e12; }, false},
        {"failed as number", [](json& j) { j["failed"] = 1; }, false},
        {"arguments as object", [](json& j) { j["arguments"] = json::object(); }, false},
        {"secret that is no text", [](json& j) { j["secrets"] = {1}; }, false},
        {"agent as number", [](json& j) { j["agent"] = 3; }, false},
        {"element without type",
         [](json& j) {
             j["element"] = {{"label", "OK"}};
         },
         false},
        {"element x as text",
         [](json& j) {
             j["element"] = {{"type", "Button"}, {"x", "1"}};
         },
         false},
        {"no agent", [](json&) {}, true},
        {"unknown key",
         [](json& j) {
             j["extra"] = {1, 2};
         },
         true},
        {"null agent", [](json& j) { j["agent"] = nullptr; }, true},
        {"whole-number date", [](json& j) { j["date"] = 721692800; }, true},
    };
    for (const auto& c : cases) {
        auto j = bareJSON();
        c.change(j);
        if (!c.readable) {
            EXPECT_ANY_THROW(j.get<FlowRecordedCall>()) << c.name;
            continue;
        }
        FlowRecordedCall read;
        EXPECT_NO_THROW(read = j.get<FlowRecordedCall>()) << c.name;
        EXPECT_FALSE(read.agent.has_value()) << c.name;
        EXPECT_EQ(read.tool, "type_text") << c.name;
    }
    auto wholeDate = bareJSON();
    wholeDate["date"] = 721692800;
    EXPECT_EQ(wholeDate.get<FlowRecordedCall>().date, callDate - std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace tolvane
