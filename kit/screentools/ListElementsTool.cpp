#include "screentools/ScreenHandlers.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clirecords/CLIElements.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Task.h"
#include "logging/Log.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPErrorInfo.h"
#include "screentools/ListingAnswer.h"
#include "screentools/PositionTexts.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

constexpr std::int64_t defaultMaxElements = 400;

// What list_elements is given.
struct ListElementsArguments {
    std::optional<std::string> device;
    std::string source;  // auto, accessibility or ocr
    std::int64_t maxElements = defaultMaxElements;
    std::optional<std::string> since;  // the screen hash of a listing the caller has
    bool includeOffscreen = false;
    bool includeKeyboard = false;
    std::optional<std::string> view;  // "controls" for controls only
    std::int64_t offset = 0;
    static ListElementsArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments),
                stringArgument("source", arguments).value_or("auto"),
                intArgument("max_elements", arguments).value_or(defaultMaxElements),
                stringArgument("since", arguments),
                boolArgument("include_offscreen", arguments).value_or(false),
                boolArgument("include_keyboard", arguments).value_or(false),
                stringArgument("view", arguments),
                intArgument("offset", arguments).value_or(0)};
    }
};

// Text read off the picture: one line per element with its middle and frame
// in whole points, at most `maxElements` of them. With a reason the first
// line says why the accessibility tree didn't answer.
std::vector<MCPContent> textRecognitionAnswer(DeviceEngine& engine, std::int64_t maxElements,
                                              const std::optional<std::string>& reason) {
    const auto elements = engine.elements();
    const auto total = static_cast<std::int64_t>(elements.size());
    const auto listed = std::min(total, maxElements);

    if (const auto call = MCPCall::current(); call && call->wantsData) {
        CLIElements record;
        record.source = "ocr";
        for (std::int64_t i = 0; i < listed; ++i) {
            const auto& element = elements[static_cast<std::size_t>(i)];
            CLIElement row;
            row.type = element.type;
            row.label = element.label;
            row.value = element.value;
            row.frame = CLIRect::of(element.frame);
            record.elements.push_back(std::move(row));
        }
        record.omitted = total - listed;
        record.note = reason;
        storeRecord(call, record);
    }

    std::string text;
    if (reason) text = "Text read off the screen (OCR; no accessibility tree: " + *reason + ").\n";
    if (elements.empty()) return {MCPContent::makeText(text + "No elements found.")};
    auto whole = [](double value) { return static_cast<std::int64_t>(value); };
    for (std::int64_t i = 0; i < listed; ++i) {
        const auto& element = elements[static_cast<std::size_t>(i)];
        const Rect f = element.frame.standardized();
        if (i > 0) text += '\n';
        text += element.type + " \"" + element.label + "\"";
        if (element.value) text += " value=\"" + *element.value + "\"";
        text += fmt::format(" center=({},{}) frame=({},{},{},{})", whole(f.midX()), whole(f.midY()), whole(f.minX()),
                            whole(f.minY()), whole(f.width()), whole(f.height()));
    }
    if (total > listed) text += fmt::format("\n… {} more not listed (max_elements)", total - listed);
    return {MCPContent::makeText(text)};
}

// Why the tree can't answer for the screen, when it can't: what the tree
// read or the screen size failed with, or (with source "auto") a tree that
// is out of date, covered, or has nothing on the screen. With source
// "accessibility" the engine's errors pass and every tree is listed.
// `screen` is the size to list the tree for, `engineSize` the engine's own.
std::optional<std::string> unusableTree(DeviceEngine& engine, bool automatic, AccessibilityTree& tree, Size& screen,
                                        Size& engineSize) {
    // Called in a handler: the engine's error, passed on or described.
    auto failure = [automatic]() -> std::string {
        if (!automatic) throw;
        return errorDescription(std::current_exception());
    };
    try {
        tree = engine.accessibilityTree(true);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        return failure();
    }
    if (automatic && tree.isLikelyStale)
        return "the device is still describing the screen after the last change (a huge or deeply nested screen "
               "takes it several seconds); call list_elements again for the tree";
    if (automatic && tree.isCovered)
        return "something its accessibility tree doesn't have is drawn over the app's elements (the app's launch logo "
               "or a loading screen?), so they aren't showing; list_elements again once it's gone";
    try {
        engineSize = engine.screenSize();
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        return failure();
    }
    screen = listingScreenSize(tree, engineSize);
    if (automatic && !tree.hasElements(screen))
        return "the app on screen exposes no accessibility elements (often a game or custom-drawn view)";
    return std::nullopt;
}

}  // namespace

std::vector<MCPContent> listElements(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = ListElementsArguments::read(json);
    const auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    DeviceEngine& engine = *resolved.second;
    const std::string& source = arguments.source;
    const auto maxElements = arguments.maxElements;
    if (source == "ocr") return textRecognitionAnswer(engine, maxElements, std::nullopt);

    AccessibilityTree tree;
    Size screen, engineSize;
    if (const auto reason = unusableTree(engine, source == "auto", tree, screen, engineSize)) {
        Log::info("[" + device.logTag() + "] accessibility tree unavailable (" + *reason + "); using OCR");
        return textRecognitionAnswer(engine, maxElements, reason);
    }

    // A stale tree says nothing about whether the screen changed.
    if (const auto& since = arguments.since; since && !tree.isLikelyStale) {
        const auto hash = tree.screenHash(screen);
        if (hash == *since) return {MCPContent::makeText("unchanged (screen " + hash + ")")};
    }

    context.listings->rememberListing(tree, device.udid.text());
    // Against the mirror: the engine's turns and size.
    if (const auto note = turnMismatchNote(tree, engine.orientationTurns(), engineSize.width, engineSize.height))
        Log::info("[" + device.logTag() + "] list_elements: " + *note);
    AccessibilityTree::ListOptions options;
    options.includeOffscreen = arguments.includeOffscreen;
    options.includeKeyboard = arguments.includeKeyboard;
    options.maxElements = maxElements;
    options.controlsOnly = arguments.view == "controls";
    options.offset = arguments.offset;
    return listingAnswer(tree, device, options, screen, std::nullopt, MCPCall::current());
}

}  // namespace tolvane::TolvaneTools
