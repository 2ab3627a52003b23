#pragma once
// tolvane-cli volume, wifi and bluetooth: a device's sound volume and its
// two radios, each set with one tool call.
#include <string>

#include "cli/ToolCallCommand.h"

namespace tolvane {

struct Volume : ToolCallCommand {
    long long level = 0;

    static constexpr const char* abstract = "Set the device's volume, 0 (silent) to 100.";
    static constexpr const char* discussion =
        "An iPhone or iPad: by its volume buttons, to the nearest of iOS's 16 steps (not while Camera is open).";

    void declareOptions(CommandArguments& arguments) override;
    // 0 to 100. Throws ValidationError.
    void validate() override;
    ToolCall toolCall() override;
};

// wifi and bluetooth: one radio each, through the one tool that switches both.
struct RadioSwitch : ToolCallCommand {
    std::string state;  // "on" or "off"

    void declareOptions(CommandArguments& arguments) override;

  protected:
    // The call that switches only this radio: {"<key>": on}.
    ToolCall radioCall(const std::string& purpose, const std::string& key) const;
};

struct WiFi : RadioSwitch {
    static constexpr const char* abstract = "Turn the device's Wi-Fi on or off.";
    static constexpr const char* discussion =
        "An iPhone or iPad: in its Settings app (unlocked, a few seconds). Not off while it's connected over Wi-Fi.";
    ToolCall toolCall() override { return radioCall("switch its Wi-Fi", "wifi"); }
};

struct Bluetooth : RadioSwitch {
    static constexpr const char* abstract = "Turn the device's Bluetooth on or off.";
    static constexpr const char* discussion =
        "An iPhone or iPad: in its Settings app (unlocked, a few seconds); Android: svc bluetooth.";
    ToolCall toolCall() override { return radioCall("switch its Bluetooth", "bluetooth"); }
};

}  // namespace tolvane
