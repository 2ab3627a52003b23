#pragma once
// Typing text the user gives on the Mac into the field that has the focus on
// a device. A real iPhone or iPad turns HID keys into characters through a
// hardware layout nothing reports, so there the text goes in pieces, in the
// device's typing turn, and while the layout isn't certain for the app in
// front each piece is read back and judged before the next; a device whose
// keys came out in another script gets its text through the clipboard.
// Other devices get the text through the engine's own typing in one call.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class DeviceEngine;
struct DeviceRecord;

namespace TolvaneTools {

// Returns once the whole text was sent and the pieces read back were judged.
// `onTyped`, when given, runs after the first piece and after each later
// piece that held a character without a key. Throws what the engine,
// `onTyped` or the judgement throw, and CancellationError when the task is
// cancelled; the text not yet sent is then dropped.
void typeFromMac(const std::string& text, const std::shared_ptr<DeviceEngine>& engine,
                 const std::function<void()>& onTyped = {});

// The process id of the one running app; none with none or several.
std::optional<std::int64_t> onlyRunningApp(const DeviceEngine& engine);

// Whether typing the text on the device must be read back: it holds
// something other than white space that the learned layout has keys for,
// and the app isn't known to type it surely.
bool needsReadBack(std::string_view text, std::optional<std::int64_t> app, const std::string& udid);

// The next piece at the front of the rest: at most 80 characters, ended
// after a blank when one stands in its second half.
std::string nextPiece(std::string_view rest);

// After a piece went out: runs `onTyped` the first time (and clears
// `first`), later only when the piece held a character without a key.
void afterPiece(std::string_view piece, const DeviceRecord& device, bool& first,
                const std::function<void()>& onTyped);

}  // namespace TolvaneTools
}  // namespace tolvane
