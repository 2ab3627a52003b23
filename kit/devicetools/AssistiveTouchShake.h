#pragma once
// The shake of a real iPhone or iPad, which has no shake of its own that
// Tolvane can reach: AssistiveTouch, the device's on-screen accessibility
// menu, is switched on, its floating button found by watching the mirrored
// picture change, and the menu walked Device › More › Shake by the entries'
// accessibility identifiers or by their labels read off the screen in the
// device's language. AssistiveTouch is left as it was found.
//
// The static members read the screen and touch nothing: where two pictures
// differ, which changed region is the floating button and which the opened
// menu, which menu entry to tap next, and which languages the recogniser
// must read for the device's language.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "devices/DeviceRecord.h"
#include "engine/UIElementInfo.h"
#include "foundation/Geometry.h"
#include "media/RGBAImage.h"

namespace tolvane {

class AssistiveTouchSwitching;
class DeviceEngine;

struct AssistiveTouchShake {
    // The menu entries on the way to Shake.
    enum class Item { device, more, shake };
    using Picture = std::shared_ptr<const RGBAImage>;

    DeviceRecord device;
    DeviceEngine& engine;
    AssistiveTouchSwitching& switching;
    // Seconds the shake watches AssistiveTouch go off when it found it on.
    double offWait = 8;

    // The whole shake; answers a note for the caller's answer, or none.
    std::optional<std::string> run();

    // Its steps.
    std::vector<std::string> readingLanguages();
    bool isAssistiveTouchRunning();
    // Whether AssistiveTouch, found on, was seen going off.
    bool turnOffAndWatch(Size screen);
    // Returns once the Shake entry has been tapped.
    void openMenuAndShake(const std::vector<std::string>& languages, Size screen);
    struct ButtonSighting {
        Rect region;
        Picture picture;  // the picture that shows the button
    };
    std::optional<ButtonSighting> waitForButton(const RGBAImage& before, Size screen, double timeout);
    // A tap at a position given as fractions of the screen.
    void tap(double x, double y);
    // Taps above a menu that is still open, which closes it. Never fails.
    void closeMenu(const std::optional<Rect>& menu, const RGBAImage& before, Size screen);

    // ---- Reading the screen

    // The entry's name in messages: "Device", "More", "Shake".
    static std::string_view name(Item item);
    // The entry's accessibility identifier; none for More, found by label only.
    static std::optional<std::string_view> iconIdentifier(Item item);
    // The entry's names in the languages the menu may show, folded.
    static const std::set<std::string>& deviceLabels();
    static const std::set<std::string>& moreLabels();
    static const std::set<std::string>& shakeLabels();
    static const std::set<std::string>& labels(Item item);
    // A label as label sets hold it: case and diacritics folded, trimmed.
    static std::string foldedLabel(std::string_view label);

    // The regions, in points and in the order found, where the two pictures
    // differ when both are drawn into grey cells of 2 by 2 points.
    static std::vector<Rect> changedRegions(const RGBAImage& first, const RGBAImage& second, Size screen);
    // The changed region with the size, shape and place of the floating
    // button; none when there is none.
    static std::optional<Rect> buttonRegion(const RGBAImage& before, const RGBAImage& after, Size screen);
    // The changed region large enough to be the menu's panel, or none.
    static std::optional<Rect> menuRegion(const RGBAImage& before, const RGBAImage& after, Size screen);
    // The first wanted entry whose icon identifier a node on the screen
    // carries, with that node.
    static std::optional<std::pair<Item, AccessibilityTree::Node>> treeItem(
        const std::vector<Item>& wanted, const std::vector<AccessibilityTree::Node>& nodes, Size screen);
    // The first wanted entry whose label a recognised line in the menu
    // shows, leaving out lines that were on the screen before the menu.
    static std::optional<std::pair<Item, UIElementInfo>> textItem(const std::vector<Item>& wanted,
                                                                   const std::vector<UIElementInfo>& lines,
                                                                   const std::optional<Rect>& menu,
                                                                   const std::vector<UIElementInfo>& before);
    // The language and script subtags of a tag's maximal form.
    static std::pair<std::string, std::string> languageAndScript(std::string_view tag);
    // The tags to ask the recogniser for: empty for its defaults, none when
    // it reads no script of the device's language.
    static std::optional<std::vector<std::string>> recognitionLanguages(const std::optional<std::string>& language,
                                                                        const std::vector<std::string>& supported);
};

}  // namespace tolvane
