#include <gtest/gtest.h>

#include "support/ScriptedEngine.h"
#include "support/TypingEngine.h"
#include "typing/KeyboardLayouts.h"
#include "typing/KeyboardRouting.h"

namespace tolvane {
namespace {

using testing::TypingEngine;

TEST(KeyboardRouting, RoutedLayoutIsTheKeysRouteLayoutOnlyForEnginesThatTakeComposedText) {
    const auto german = *KeyboardLayout::named("German");
    struct Case {
        const char* name;
        bool composed;
        std::optional<KeyboardRoute> route;
        std::optional<std::string> layout;
    };
    // The first and last cases have the same route and differ only in `composed`, so the missing
    // layout in the last can come only from that switch.
    const Case cases[] = {
        {"keys route", true, KeyboardRoute{KeyboardRoute::Keys{german, true, std::nullopt}}, "German"},
        {"free route", true, KeyboardRoute{KeyboardRoute::Free{"Japanese"}}, std::nullopt},
        {"no route", true, std::nullopt, std::nullopt},
        {"routing off", false, KeyboardRoute{KeyboardRoute::Keys{german, true, std::nullopt}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_shared<TypingEngine>(DeviceRecord{std::string("UDID-ROUTE-") + c.name, "Phone"});
        engine->composed = c.composed;
        engine->route = c.route;
        const auto layout = TolvaneTools::routedLayout(*engine);
        // Reduces the layout to its id, so that a missing layout and a wrong one both show up in
        // one comparison.
        EXPECT_EQ(layout ? std::optional(layout->id()) : std::nullopt, c.layout);
    }
}

// The device's memory follows the keyboard a keys route names; nothing else
// is recorded, and an engine that doesn't take composed text isn't asked.
TEST(KeyboardRouting, RoutedLayoutRecordsTheKeysRouteLayoutAsTheDevicesOwn) {
    // Counts the questions and passes them on, so `route` still decides the answer.
    struct CountingEngine : TypingEngine {
        using TypingEngine::TypingEngine;
        int asked = 0;
        std::optional<KeyboardRoute> keyboardRoute() override {
            ++asked;
            return TypingEngine::keyboardRoute();
        }
    };
    const auto french = *KeyboardLayout::named("French");
    struct Case {
        const char* name;
        bool composed;
        std::optional<KeyboardRoute> route;
        int asked;
        // "US" is what a device reads as when nothing was recorded for it. French differs from
        // that default, so a wrongly recorded route would show.
        const char* remembered;
    };
    // The keys route is unsure here and must be remembered all the same. It must also be asked for
    // exactly once per call.
    const Case cases[] = {
        {"keys route", true, KeyboardRoute{KeyboardRoute::Keys{french, false, std::nullopt}}, 1, "French"},
        {"free route", true, KeyboardRoute{KeyboardRoute::Free{"Korean"}}, 1, "US"},
        {"routing off", false, KeyboardRoute{KeyboardRoute::Keys{french, true, std::nullopt}}, 0, "US"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The id has to be new to the shared memory. Reusing one id for all cases would carry
        // French from the first into the two that expect US.
        const std::string udid = std::string("UDID-ROUTE-MEMORY-") + c.name;
        CountingEngine engine(DeviceRecord{udid, "Phone"});
        engine.composed = c.composed;
        engine.route = c.route;
        // Called only for its side effects; the returned layout is the subject of the test above.
        TolvaneTools::routedLayout(engine);
        EXPECT_EQ(engine.asked, c.asked);
        EXPECT_EQ(KeyboardLayouts::shared().layout(udid).id(), c.remembered);
    }
}

// Only a real Apple device takes composed text without routing keyboards,
// and it has no route to give.
TEST(KeyboardRouting, EnginesWithoutKeyboardRoutesHaveNoRoutedLayout) {
    struct Case {
        EngineKind kind;
        bool takesComposedText;
    };
    // The native case is the telling one: it takes composed text and still gets no layout, so the
    // absence of a route must be handled apart from the composed-text check.
    for (const auto c : {Case{EngineKind::native, true}, Case{EngineKind::android, false},
                         Case{EngineKind::simulator, false}}) {
        struct PlainEngine : testing::ScriptedEngine {
            EngineKind engineKind = EngineKind::simulator;
            EngineKind kind() const override { return engineKind; }
        } engine;
        engine.engineKind = c.kind;
        // The kind is cast to int to print it in the failure message.
        EXPECT_EQ(TolvaneTools::takesComposedText(engine), c.takesComposedText) << int(c.kind);
        EXPECT_EQ(TolvaneTools::routedLayout(engine), std::nullopt) << int(c.kind);
    }
}

TEST(KeyboardRouting, TheTestEngineTypesKeysThroughTheDeviceLayout) {
    TypingEngine engine;
    engine.deviceLayout = *KeyboardLayout::named("German");
    // The US keys for "yz" type "zy" on a German keyboard; Command-A and
    // Delete empty the field.
    engine.type("yz", KeyboardLayout::us());
    // The U.S. stroke for y is the key that German labels z, and the other way round, so the two
    // letters swap.
    EXPECT_EQ(engine.field().text, "zy");
    // A and b sit on the same keys in both layouts, so they arrive unchanged, and the new text is
    // added after the old.
    engine.type("Ab", KeyboardLayout::us());
    EXPECT_EQ(engine.field().text, "zyAb");
    // Order matters: 55 stays down while 0 is pressed and released, which makes the pair
    // Command-A. The events differ only in code and direction, so the engine has to remember which
    // keys are held. A Delete that took just the last character would leave "zyA".
    for (const auto& [code, down] : std::vector<std::pair<std::uint16_t, bool>>{
             {55, true}, {0, true}, {0, false}, {55, false}, {51, true}, {51, false}})
        engine.key(KeyInput{code, {}, false, false, false, false, down});
    EXPECT_EQ(engine.field().text, "");
    // Taken before the typing, so that the tree fetched below has to be newer than this reading.
    const auto before = engine.reading();
    engine.typeWithoutKeyboard("привет");
    const auto after = engine.newerAccessibilityTree(before, 0);
    // Stops the test here if no newer tree came, since the next line dereferences it.
    ASSERT_TRUE(after);
    EXPECT_EQ(after->nodes[1].value, "привет");
}

}  // namespace
}  // namespace tolvane
