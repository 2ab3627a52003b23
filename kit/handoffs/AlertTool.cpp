// handle_alert: finds the alert on the screen (its accessibility tree, else
// the text read off the picture), picks the button by the agent's word, and
// taps it; prompts that are the user's to answer are never tapped.
#include "handoffs/AlertTool.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include <nlohmann/json.hpp>

#include "accessibility/AccessibilityTree.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "handoffs/AlertButtonTitles.h"
#include "handoffs/HandoffHandlers.h"
#include "screentools/ScreenAfter.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

// What handle_alert is given.
struct HandleAlertArguments {
    std::optional<std::string> device;
    std::optional<std::string> action;  // "accept" or "dismiss"
    std::optional<std::string> button;  // the title of the button to tap
    ScreenAfterArgument then;
    // Only reads the values; handleAlert decides which combinations are acceptable. The braces
    // fill the fields by position, so their order must follow the declarations.
    static HandleAlertArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("action", arguments),
                stringArgument("button", arguments), ScreenAfterArgument::read(arguments)};
    }
};

std::string alertQuoted(const std::string& text) { return "\"" + text + "\""; }

// Titles past `limit` are left out without a mark: three titles with a limit of 2 give the first
// two, quoted and separated by a comma.
std::string alertJoinedTitles(const std::vector<std::string>& titles, std::size_t limit) {
    std::string joined;
    for (std::size_t i = 0; i < titles.size() && i < limit; ++i) joined += (i ? ", " : "") + alertQuoted(titles[i]);
    return joined;
}

// Keeps order and length, so an index found among the titles is also valid for the buttons.
std::vector<std::string> alertTitles(const std::vector<AlertButton>& buttons) {
    std::vector<std::string> titles;
    for (const auto& b : buttons) titles.push_back(b.label);
    return titles;
}

// Whole numbers toward zero, as the answer shows a point.
std::string alertPointText(Point p) {
    // A point at (12.9, 40.2) is shown as (12, 40). Only the text is cut; the tap uses the full
    // values.
    return "(" + std::to_string(static_cast<long long>(std::trunc(p.x))) + ", " +
           std::to_string(static_cast<long long>(std::trunc(p.y))) + ")";
}

// Checks only a button that accepts, so a VPN prompt can still be dismissed. It must run before
// the tap, because the error thrown by promptRefusal is what stops it.
void alertVPNCheck(const AlertButton& chosen, const std::vector<std::string>& texts, const DeviceRecord& device) {
    const auto& accept = acceptButtonTitles();
    if (std::find(accept.begin(), accept.end(), alertTitleKey(chosen.label)) == accept.end()) return;
    if (auto vpn = PromptDetector::vpnPrompt(texts)) promptRefusal(*vpn, device);
}

// Looks at all the given texts whatever button was asked for, and returns normally when no prompt
// is found or the agent may answer it.
void alertPromptCheck(const std::vector<std::string>& texts, const DeviceRecord& device) {
    if (auto match = PromptDetector::detect(texts)) promptRefusal(*match, device);
}

// Taps a tree point through the tree's conversion, clamped to the screen.
void alertTapTreePoint(const AccessibilityTree& tree, Point point, DeviceEngine& engine, Size screen) {
    engine.tap(tree.touchPoint(point, engine.orientationTurns(), screen).clamped());
}

// Prefers the sizes the tree gives, since its frames and points are measured in its own
// coordinates; the engine's screen size is the last resort.
Size alertTreeSize(const AccessibilityTree& tree, Size screen) {
    if (tree.displaySize) return *tree.displaySize;
    if (auto app = tree.applicationSize()) return *app;
    return screen;
}

// The points of the buttons belong to the tree stored beside them, so a tap has to be converted
// through that same tree.
struct WatchReading {
    AccessibilityTree tree;
    std::optional<std::string> title;
    std::vector<AlertButton> buttons;
    std::optional<AlertButton> chosen;
};

// Nothing returned means the screen couldn't be read as this kind of watch alert, and handleAlert
// goes on with its general path. A reading without `chosen` means the alert was there but the
// button wasn't found, which ends the call.
std::optional<WatchReading> watchAlert(DeviceEngine& engine, Size screen, const std::optional<std::string>& action,
                                       const std::optional<std::string>& button) {
    // Attempts run from 0 to 3: at most four readings with three swipes between them.
    for (int attempt = 0;; ++attempt) {
        WatchReading reading;
        try {
            reading.tree = engine.accessibilityTree(true);
        } catch (const CancellationError&) {
            // Cancellation has to leave the tool; swallowed below, it would let a cancelled call
            // go on to tap.
            throw;
        } catch (...) {
            return std::nullopt;
        }
        const auto& nodes = reading.tree.nodes;
        if (reading.tree.isLikelyStale || nodes.empty() ||
            std::none_of(nodes.begin(), nodes.end(), [](const AccessibilityTree::Node& n) {
                return n.identifier == std::optional<std::string>("PUICActionContentChild");
            }))
            return std::nullopt;
        const Size size = alertTreeSize(reading.tree, screen);
        // Leaves out a strip of 8 at the top and bottom: on a height of 200, tap points must lie
        // between 8 and 192. A button in a strip is skipped and may move into reach after a swipe.
        const Rect usable(0, 8, size.width, size.height - 16);
        for (const auto& node : nodes) {
            if (node.pid || node.type == "Application" || !node.isEnabled) continue;
            if (node.type != "Button" && !node.hasTrait("Button")) continue;
            if (!node.label || node.label->empty()) continue;
            const auto point = node.tapPoint();
            if (!point || !usable.contains(*point)) continue;
            reading.buttons.push_back({*node.label, *point});
        }
        for (const auto& node : nodes)
            if (node.type == "StaticText" && node.label && !node.label->empty()) {
                reading.title = node.label;
                break;
            }
        // Stands outside the try block, so the error about an ambiguous button name reaches the
        // agent instead of counting as an unreadable tree.
        reading.chosen = alertButton(reading.buttons, action, button);
        // Tested before the swipe, so the screen isn't scrolled away from the button just found,
        // nor after the last attempt.
        if (reading.chosen || attempt == 3) return reading;
        // Moves from 0.8 to 0.25 of the height, which brings lower content up. The buttons must
        // then be read again, as their old points no longer hold.
        engine.swipe({{0.5, 0.8}, {0.5, 0.25}}, 0.3, 0.05);
        engine.settle();
    }
}

// Called after the tap, so that what screenAfter adds describes the screen the tap led to. Both
// the host and the listings of the context must be set.
std::vector<MCPContent> alertAnswer(const std::string& text, const ScreenAfterArgument& then,
                                    const DeviceRecord& device, DeviceEngine& engine,
                                    const ToolContext& context) {
    context.host->markAgentAction(device);
    std::vector<MCPContent> content{MCPContent::makeText(text)};
    auto after = screenAfter(then, device, engine, *context.listings);
    content.insert(content.end(), after.begin(), after.end());
    return content;
}

std::string alertTapped(const AlertButton& b, const std::optional<std::string>& title) {
    return "Tapped " + alertQuoted(b.label) + (title ? " on " + alertQuoted(*title) : "") + " at " +
           alertPointText(b.point) + ".";
}

// The engine's element tree, or none when it is stale or can't be read.
std::optional<AccessibilityTree> alertFreshTree(DeviceEngine& engine) {
    // Failing to read the tree isn't an error here: the caller then works from the text on the
    // picture. Cancellation still passes through.
    try {
        auto tree = engine.accessibilityTree(true);
        if (tree.isLikelyStale) return std::nullopt;
        return tree;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// A given title takes precedence and `action` is then ignored; with neither, the accept list is
// used.
std::optional<AlertButton> alertButton(const std::vector<AlertButton>& buttons,
                                       const std::optional<std::string>& action,
                                       const std::optional<std::string>& button) {
    if (button) {
        const auto wanted = alertTitleKey(*button);
        // Whole titles are tried before beginnings, so "Allow" picks the button "Allow" even when
        // "Allow Once" comes first.
        for (const auto& b : buttons)
            if (alertTitleKey(b.label) == wanted) return b;
        std::vector<AlertButton> starting;
        // "Share" is enough for "Share All 12 Photos" if no other button begins that way. With two
        // or more, the agent must name one, as choosing could tap the wrong button.
        for (const auto& b : buttons)
            if (alertTitleKey(b.label).starts_with(wanted)) starting.push_back(b);
        if (starting.empty()) return std::nullopt;
        if (starting.size() == 1) return starting.front();
        throw TolvaneError(alertQuoted(*button) + " starts " + std::to_string(starting.size()) +
                           " buttons: " + alertJoinedTitles(alertTitles(starting), starting.size()) +
                           ". Name the whole one.");
    }
    const auto index = alertButtonIndex(alertTitles(buttons), action.value_or("accept"));
    if (!index) return std::nullopt;
    return buttons[*index];
}

// Keeps the text read off the picture that the tree doesn't account for, such as a prompt missing
// from the tree. Without a tree nothing can be ruled out, so everything is kept.
std::vector<UIElementInfo> screenTextButtons(const std::vector<UIElementInfo>& elements, const AccessibilityTree* tree,
                                             Size size) {
    if (!tree) return elements;
    struct Region {
        Rect area;
        std::vector<std::string> texts;
    };
    std::vector<Region> regions;
    // Without a usable size the on-screen test below is skipped, and any node with a frame can
    // account for text.
    const bool sized = size.width > 0 && size.height > 0;
    for (const auto& node : tree->nodes) {
        if (node.pid || node.type == "Application" || !node.frame) continue;
        if (sized) {
            const auto& f = *node.frame;
            if (!(f.size.width > 0 && f.size.height > 0)) continue;
            const auto seen = f.intersection(Rect(0, 0, size.width, size.height));
            // A node must show at least 1 in each direction, or its whole extent if smaller, less
            // 0.01 for rounding. One 50 wide with only 0.5 on screen is skipped; one 0.5 wide and
            // fully visible counts.
            if (seen.isNull() || seen.size.width < std::min(f.size.width, 1.0) - 0.01 ||
                seen.size.height < std::min(f.size.height, 1.0) - 0.01)
                continue;
        }
        // Grown by 8 on each side, so a frame from 100 to 200 takes in centres from 92 to 208, as
        // text read off a picture may sit slightly beside its element.
        Region region{node.frame->insetBy(-8, -8), {}};
        for (const auto* text : {&node.label, &node.value, &node.identifier, &node.placeholder})
            if (*text) {
                auto key = alertTitleKey(**text);
                // An empty key is contained in every label and would hide any text within the
                // region.
                if (!key.empty()) region.texts.push_back(std::move(key));
            }
        if (!region.texts.empty()) regions.push_back(std::move(region));
    }
    std::vector<UIElementInfo> kept;
    for (const auto& element : elements) {
        const auto label = alertTitleKey(element.label);
        // Place and words must both agree, so the same word elsewhere on the screen is kept.
        // Containment is tried both ways, because either source may hold only part of the title.
        const bool shown = std::any_of(regions.begin(), regions.end(), [&](const Region& r) {
            return r.area.contains(element.center()) &&
                   std::any_of(r.texts.begin(), r.texts.end(), [&](const std::string& t) {
                       return t.find(label) != std::string::npos || label.find(t) != std::string::npos;
                   });
        });
        if (!shown) kept.push_back(element);
    }
    return kept;
}

// Returns only when the agent may answer this kind of prompt on this device; every other case
// throws. Code after a call may therefore go on towards the tap.
void promptRefusal(const PromptDetector::Match& prompt, const DeviceRecord& device) {
    const auto handling = ActForUser::shared()->handling(prompt.kind, device.udid.text());
    if (std::holds_alternative<ActForUser::Handling::AgentAnswers>(handling.value)) return;
    const std::string warning = "\u26A0\uFE0F " + prompt.reason;
    // A secret already saved and one still to be asked for lead to the same advice, since
    // request_human_action deals with both.
    std::optional<SavedSecretKind> secret;
    if (const auto* types = std::get_if<ActForUser::Handling::TypesSecret>(&handling.value)) secret = types->kind;
    if (const auto* needs = std::get_if<ActForUser::Handling::NeedsSecret>(&handling.value)) secret = needs->kind;
    if (secret)
        throw TolvaneError(warning + " Tolvane enters the user's " +
                           (*secret == SavedSecretKind::appleAccount ? "Apple Account password" : "passcode") +
                           " for them: call request_human_action. Nothing was tapped.");
    // Only a prompt without a secret is reported to the center. The refusal follows whether or not
    // there is a center.
    if (auto center = HandoffCenter::shared()) center->autoDetected(prompt, device);
    throw TolvaneError(warning + " Only the user may answer it: call request_human_action. Nothing was tapped.");
}

// Builds the error without throwing it; callers throw. At most 12 buttons are listed.
TolvaneError alertNotFound(const std::vector<std::string>& buttons, const std::string& sought,
                           const DeviceRecord& device) {
    const std::string listed = buttons.empty() ? "" : " Buttons on screen: " + alertJoinedTitles(buttons, 12) + ".";
    return TolvaneError("Found no " + sought + " on " + device.name + "." + listed +
                        " Nothing was tapped: call take_screenshot or list_elements to see the screen.");
}

// Tries sources in turn: the watch alert, an alert in the tree, text read off the picture, and
// last a named button anywhere in the tree. In each of the first three, the prompt check comes
// before a button is chosen for tapping, so a prompt that is the user's gives its own refusal
// rather than "not found".
std::vector<MCPContent> handleAlert(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = HandleAlertArguments::read(json);
    const auto& action = arguments.action;
    auto button = arguments.button;
    // An empty title would begin every label, so it counts as not given.
    if (button && button->empty()) button.reset();
    if (!action && !button) throw TolvaneError("Give action (accept or dismiss) or button");

    auto resolved = deviceAndEngine(arguments.device, *context.host);
    // Refers into `resolved`, which must stay in scope until the answer is built.
    const DeviceRecord& device = resolved.first;
    DeviceEngine& engine = *resolved.second;
    const Size screen = engine.screenSize();
    const std::string sought =
        button ? alertQuoted(*button) + " button" : "alert button to " + action.value_or("accept");

    if (device.isWatch()) {
        if (auto reading = watchAlert(engine, screen, action, button)) {
            std::vector<std::string> labels;
            for (const auto& node : reading->tree.nodes)
                if (node.label) labels.push_back(*node.label);
            // Comes before the not-found error, so the agent learns that the prompt is the user's
            // even when its button wasn't seen.
            alertPromptCheck(labels, device);
            if (!reading->chosen) throw alertNotFound(alertTitles(reading->buttons), sought, device);
            std::vector<std::string> title;
            if (reading->title) title.push_back(*reading->title);
            alertVPNCheck(*reading->chosen, title, device);
            alertTapTreePoint(reading->tree, reading->chosen->point, engine, screen);
            return alertAnswer(alertTapped(*reading->chosen, reading->title), arguments.then, device, engine,
                               context);
        }
    }

    const auto tree = alertFreshTree(engine);
    std::vector<AlertButton> treeButtons;
    Size size = screen;
    if (tree) {
        size = alertTreeSize(*tree, screen);
        alertPromptCheck(tree->texts(size), device);
        const auto reading = alertOnScreen(*tree, size.width, size.height);
        if (reading.isAlert) {
            const auto chosen = alertButton(reading.buttons, action, button);
            // Once the tree shows an alert, the search ends with it: falling through could tap
            // matching text behind the alert.
            if (!chosen) throw alertNotFound(alertTitles(reading.buttons), sought, device);
            std::vector<std::string> title;
            if (reading.title) title.push_back(*reading.title);
            alertVPNCheck(*chosen, title, device);
            alertTapTreePoint(*tree, chosen->point, engine, screen);
            return alertAnswer(alertTapped(*chosen, reading.title), arguments.then, device, engine, context);
        }
        // Kept for the last attempt below and for the list in the not-found message.
        treeButtons = reading.buttons;
    }

    const auto elements = engine.elements();
    std::vector<std::string> labels;
    for (const auto& element : elements) labels.push_back(element.label);
    // Checked again, because the picture may show a prompt that the tree lacks.
    alertPromptCheck(labels, device);
    std::vector<AlertButton> textButtons;
    for (const auto& element : screenTextButtons(elements, tree ? &*tree : nullptr, size))
        textButtons.push_back({element.label, element.center()});
    if (const auto chosen = alertButton(textButtons, action, button)) {
        // No title is known for text read off the picture, so all the remaining texts are searched
        // for a VPN prompt.
        alertVPNCheck(*chosen, alertTitles(textButtons), device);
        // These points are measured in the engine's screen size, not the tree's, and are divided
        // by it directly: 300 on a width of 1200 gives 0.25. A size of zero gives 0 instead of a
        // division by zero.
        const NormalizedPoint point{screen.width > 0 ? chosen->point.x / screen.width : 0,
                                    screen.height > 0 ? chosen->point.y / screen.height : 0};
        engine.tap(point.clamped());
        return alertAnswer("Tapped " + alertQuoted(chosen->label) + " (read off the screen) at " +
                               alertPointText(chosen->point) + ".",
                           arguments.then, device, engine, context);
    }
    // Only for a button given by title. This screen wasn't judged an alert, so with an action
    // alone an ordinary "OK" or "Close" on it could be tapped.
    if (button && tree)
        if (const auto chosen = alertButton(treeButtons, std::nullopt, button)) {
            alertTapTreePoint(*tree, chosen->point, engine, screen);
            return alertAnswer(
                "Tapped " + alertQuoted(chosen->label) + " at " + alertPointText(chosen->point) + ".",
                arguments.then, device, engine, context);
        }
    throw alertNotFound(alertTitles(treeButtons), sought, device);
}

}  // namespace tolvane::TolvaneTools
