#include "cli/VolumeCommand.h"

#include "cli/CLIFailure.h"

namespace tolvane {

void Volume::declareOptions(CommandArguments& arguments) {
    arguments.argument("level", "0 to 100.", level);
}

void Volume::validate() {
    if (level < 0 || level > 100) throw ValidationError("The volume is 0 to 100.");
}

ToolCall Volume::toolCall() { return {"set its volume", "set_volume", {{"level", level}}, 120}; }

void RadioSwitch::declareOptions(CommandArguments& arguments) {
    arguments.argument("state", "on or off.", state, choiceValues<OnOff>());
}

ToolCall RadioSwitch::radioCall(const std::string& purpose, const std::string& key) const {
    // Switching a radio on an iPhone goes through its Settings app: slower.
    return {purpose, "set_connectivity", {{key, fromRawValue<OnOff>(state) == OnOff::on}}, 180};
}

namespace {
const RegisterCommand volumeCommandRegistration{
    [] { return commandType<Volume>({"volume", Volume::abstract, Volume::discussion, std::nullopt, {}}); }};
const RegisterCommand wifiCommandRegistration{
    [] { return commandType<WiFi>({"wifi", WiFi::abstract, WiFi::discussion, std::nullopt, {}}); }};
const RegisterCommand bluetoothCommandRegistration{
    [] { return commandType<Bluetooth>({"bluetooth", Bluetooth::abstract, Bluetooth::discussion, std::nullopt, {}}); }};
}  // namespace

}  // namespace tolvane
