/*
 * Builds the text an agent gets for one reading of a screen. The listing, the texts searched for a
 * prompt and the hash are all taken for the same screen size, so they describe the same state. The
 * tree's flags become remarks in the header, and a detected prompt is handed on before its advice
 * is worded, as a second content item.
 */
#include "screentools/ListingAnswer.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "accessibility/PromptDetector.h"
#include "clirecords/CLIElements.h"
#include "devices/DeviceRecord.h"
#include "foundation/TextDisplay.h"
#include "mcp/MCPCall.h"
#include "screentools/PromptAdvice.h"
#include "screentools/PromptHandoff.h"

namespace tolvane::TolvaneTools {

namespace {

// Cuts the fraction off and doesn't round: 390.9 gives "390". The value has to be finite and fit
// 64 bits, or the cast is undefined.
std::string wholePoints(double value) { return std::to_string(static_cast<std::int64_t>(value)); }

}  // namespace

Size listingScreenSize(const AccessibilityTree& tree, Size engineSize) {
    return tree.screenSize().value_or(engineSize);
}

std::vector<MCPContent> listingAnswer(const AccessibilityTree& tree, const DeviceRecord& device,
                                      const AccessibilityTree::ListOptions& options, Size screen,
                                      const std::optional<std::string>& prefix,
                                      const std::shared_ptr<MCPCall>& call) {
    const std::string listing = tree.listing(screen, options);
    const auto texts = tree.texts(screen);
    const auto prompt = PromptDetector::detect(texts);
    const std::string hash = tree.screenHash(screen);
    // The call may be null, as it is from screenAfter; then no record is built.
    if (call && call->wantsData) storeRecord(call, CLIElements::from(tree, screen, options));

    std::string header = prefix ? *prefix + ": " : std::string();
    // The app names itself: its name is written out as the rows' labels are.
    header += text::escapedForDisplay(tree.appName().value_or(device.name));
    header += " — accessibility tree, " + wholePoints(screen.width) + "x" + wholePoints(screen.height) +
              " points, screen " + hash;
    if (options.controlsOnly) header += ", controls only";
    if (!tree.isFull) header += ", quick pass (identifiers may be missing)";
    if (tree.isLikelyStale)
        header += ". The device is still describing the screen after the last change: this tree may be out of date";
    if (tree.isCovered)
        header += ". The picture shows none of these elements: something is drawn over them (the app's launch logo or "
                  "a loading screen?), and a tap would land on that";

    std::vector<MCPContent> answer{MCPContent::makeText(header + "\n" + listing)};
    if (prompt) {
        // Notifying comes first because its result picks the wording: the advice may say that the
        // user has been notified only once that has happened.
        const bool notified = notifyPrompt(*prompt, device);
        answer.push_back(MCPContent::makeText(
            promptAdvice(prompt->reason, notified, promptHandling(prompt->kind, device.udid.text()))));
    }
    return answer;
}

}  // namespace tolvane::TolvaneTools
