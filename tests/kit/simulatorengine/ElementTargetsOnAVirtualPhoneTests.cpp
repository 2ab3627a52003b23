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
#include "screentools/ElementTargets.h"
#include "toolbase/ToolListings.h"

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
        listings.rememberListing(tree, engine->device().udid.text());
        for (const auto& node : tree.nodes) {
            if (node.identifier == name || node.label == name) return node.ref();
        }
        ADD_FAILURE() << name << " isn't on the screen";
        return "e1";
    }
    tt::Target resolve(const std::string& ref) {
        return tt::resolveTarget(tt::TargetArguments::read({{"ref", ref}}), engine->device(), *engine, listings);
    }
    // What a ref resolves to once the picture shows the reading: under load
    // the picture can lag behind it, and a reading the picture doesn't show
    // yet is covered, which refuses every ref.
    struct Outcome {
        std::optional<tt::Target> target;
        std::optional<ToolErrorCode> refusal;
    };
    Outcome resolveShown(const std::string& ref) {
        Outcome outcome;
        EXPECT_TRUE(testing::waitUntil(
            [&] {
                try {
                    outcome = {resolve(ref), std::nullopt};
                    return true;
                } catch (const TolvaneError& e) {
                    EXPECT_EQ(e.inputSent(), false) << e.message();
                    outcome = {std::nullopt, e.code()};
                    return e.code() != ToolErrorCode::screenCovered;
                }
            },
            10s));
        return outcome;
    }
    // Whether a reading holds the element the ref named in the last listing.
    bool reads(const std::string& ref) {
        const auto listed = listings.lastListing(engine->device().udid.text())->node(ref);
        for (const auto& node : engine->accessibilityTree(true).nodes) {
            if (listed && node.objectID == listed->objectID) return true;
        }
        return false;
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
    const auto shown = resolveShown(icon);
    ASSERT_TRUE(shown.target);
    const auto& open = *shown.target;
    EXPECT_EQ(open.description.rfind(icon + " ", 0), 0u) << open.description;
    EXPECT_NE(open.trace.find(" of the mirror's "), std::string::npos) << open.trace;
    engine->tap(open.point);
    // A reading made while the app comes forward can hold both screens (the
    // home screen read, then hit tests answered by the app), so the wait is
    // for the app alone.
    ASSERT_TRUE(testing::waitUntil([&] { return counterValue().has_value() && !reads(icon); }, 10s));

    // The home screen's listing no longer holds: its icon is gone, and nothing is touched.
    EXPECT_EQ(resolveShown(icon).refusal, ToolErrorCode::elementGone);

    const std::string counter = listAndFind("counter");
    const auto before = counterValue();
    const auto count = resolveShown(counter);
    ASSERT_TRUE(count.target);
    engine->tap(count.target->point);
    EXPECT_TRUE(testing::waitUntil([&] { return counterValue() != before; }, 10s));
    // The same ref still names the counter after its value changed.
    const auto again = resolveShown(counter);
    ASSERT_TRUE(again.target && again.target->node);
    EXPECT_TRUE(again.target->node->identifier == "counter" || again.target->node->label == "counter");
}

}  // namespace
}  // namespace tolvane
