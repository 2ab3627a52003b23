// get_clipboard and set_clipboard: the device's clipboard read and written
// through its engine. Both are risky (it may hold what the user copied,
// passwords too), so the dispatcher's gate asks the user before either runs.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "clirecords/CLIClipboard.h"
#include "clirecords/CLIRecords.h"
#include "devices/DeviceRecord.h"
#include "devicetools/DeviceHandlers.h"
#include "engine/DeviceEngine.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "foundation/TolvaneError.h"
#include "logging/LogFile.h"
#include "mcp/MCPCall.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

// What get_clipboard and set_clipboard are given.
struct ClipboardArguments {
    std::optional<std::string> device;
    std::string text;  // set_clipboard: what to put there
    static ClipboardArguments read(const nlohmann::json& arguments) {
        // A missing text argument becomes an empty string here, so setClipboard treats a call
        // without text exactly like one that gives "".
        return {deviceArgument(arguments), stringArgument("text", arguments).value_or("")};
    }
};

// The device and its engine; a watch is refused before its engine is asked.
std::pair<DeviceRecord, std::shared_ptr<DeviceEngine>> clipboardDevice(const ClipboardArguments& arguments,
                                                                       const ToolContext& context) {
    // Both handlers get their engine through this function, so the watch check can't be skipped by
    // either of them.
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    if (resolved.first.isWatch())
        throw TolvaneError(resolved.first.name + " is an Apple Watch: watchOS has no clipboard to read or set.",
                           ToolErrorCode::unsupported, false);
    return resolved;
}

}  // namespace

std::vector<MCPContent> getClipboard(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = ClipboardArguments::read(json);
    auto resolved = clipboardDevice(arguments, context);
    const auto& device = resolved.first;
    // Read once: the record and the sentence below describe the same contents, even if the
    // clipboard changes in between.
    const auto contents = resolved.second->pasteboard();

    CLIClipboard record;
    // Text beyond the size limit is left out of the record; tooLargeBytes then tells why there is
    // none.
    if (!contents.tooLarge) record.text = contents.text;
    record.imageType = contents.imageType;
    record.tooLargeBytes = contents.tooLarge;
    storeRecord(MCPCall::current(), nlohmann::json(record));

    // The leading blank lets the note follow any sentence below. An empty note means there is no
    // image, which the branch for a clipboard without text relies on.
    const std::string imageNote = contents.imageType ? " It holds an image (" + *contents.imageType + ")." : "";
    std::string answer;
    // The order matters: size comes first, then text, then an image alone. Text that is present
    // but has no characters takes the second branch and reads "(0 characters)", not "is empty".
    if (contents.tooLarge) {
        answer = device.name + "'s clipboard holds " + fileByteCountText(*contents.tooLarge) +
                 " of text, too much to read here." + imageNote;
    } else if (contents.text) {
        // Counts graphemes of the raw text, before escaping: an "e" followed by a combining accent
        // counts as one, and escapes add nothing to the number.
        answer = device.name + "'s clipboard (" + std::to_string(text::graphemeCount(*contents.text)) +
                 " characters):" + imageNote + "\n" + text::escapedForDisplay(*contents.text, true);
    } else if (!imageNote.empty()) {
        answer = "No text on " + device.name + "'s clipboard." + imageNote;
    } else {
        answer = device.name + "'s clipboard is empty.";
    }
    return {MCPContent::makeText(std::move(answer))};
}

std::vector<MCPContent> setClipboard(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = ClipboardArguments::read(json);
    auto resolved = clipboardDevice(arguments, context);
    const auto& text = arguments.text;
    resolved.second->setPasteboard(text);
    // The count comes from the argument; the clipboard isn't read back.
    return {MCPContent::makeText("Put " + std::to_string(text::graphemeCount(text)) + " characters on " +
                                 resolved.first.name + "'s clipboard.")};
}

}  // namespace tolvane::TolvaneTools
