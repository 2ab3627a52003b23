// Element targets against the readings of a virtual iPhone: a ref from a
// listing is found again in the phone's fresh reading, and a touch at the
// target's point does what a finger on that element would.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "EngineTestSupport.h"
#include "foundation/TolvaneError.h"
#include "tools/ElementTargets.h"
#include "tools/ToolListings.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
namespace tt = TolvaneTools;

class ElementTargetsOnAVirtualPhone : public testing::VirtualPhoneEngine {
protected:
    void SetUp() override { bootLive("Target Phone"); }

    // Lists the phone's screen as list_elements would remember it, and gives
    // the ref of the element with that identifier or label.
    std::string listAndFind(const std::string& name) {
        const auto tree = engine->accessibilityTree(true);
        listings.rememberListing(tree, engine->device().udid);
        for (const auto& node : tree.nodes) {
            if (node.identifier == name || node.label == name) return node.ref();
        }
        ADD_FAILURE() << name << " isn't on the screen";
        return "e1";
    }
    tt::Target resolve(const std::string& ref) {
        return tt::resolveTarget({{"ref", ref}}, engine->device(), *engine, listings);
    }
    std::optional<std::string> counterValue() {
        for (const auto& node : engine->accessibilityTree(true).nodes) {
            if (node.identifier == "counter" || node.label == "counter") return node.value;
        }
        return std::nullopt;
    }

    tt::Listings listings;
};

TEST_F(ElementTargetsOnAVirtualPhone, RefsTouchTheirElementsAndAGoneOneIsRefused) {
    const std::string icon = listAndFind("Tolvane Test");
    const auto open = resolve(icon);
    EXPECT_EQ(open.description.rfind(icon + " ", 0), 0u) << open.description;
    EXPECT_NE(open.trace.find(" of the mirror's "), std::string::npos) << open.trace;
    engine->tap(open.point);
    ASSERT_TRUE(testing::waitUntil([&] { return counterValue().has_value(); }, 10s));

    // The home screen's listing no longer holds: its icon is gone, and nothing is touched.
    try {
        resolve(icon);
        FAIL() << "a ref of the home screen resolved inside the app";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.code(), ToolErrorCode::elementGone) << e.message();
        EXPECT_EQ(e.inputSent(), false);
    }

    const std::string counter = listAndFind("counter");
    const auto before = counterValue();
    engine->tap(resolve(counter).point);
    EXPECT_TRUE(testing::waitUntil([&] { return counterValue() != before; }, 10s));
    // The same ref still names the counter after its value changed.
    const auto again = resolve(counter);
    ASSERT_TRUE(again.node);
    EXPECT_TRUE(again.node->identifier == "counter" || again.node->label == "counter");
}

}  // namespace
}  // namespace tolvane
