#include "engine/HardwareButton.h"

#include "foundation/JsonDecoding.h"

namespace tolvane {

namespace {
using Button = HardwareButton;
constexpr EnumTable<Button, std::string_view, 9> buttonTitles{{{
    {Button::home, "Home"},
    {Button::lock, "Lock"},
    {Button::volumeUp, "Volume Up"},
    {Button::volumeDown, "Volume Down"},
    {Button::mute, "Mute"},
    {Button::siri, "Siri"},
    {Button::select, "Select"},
    {Button::menu, "Menu"},
    {Button::playPause, "Play/Pause"},
}}};
}  // namespace

std::string_view title(HardwareButton button) { return buttonTitles.raw(button); }

void to_json(nlohmann::json& j, HardwareButton button) { j = jsondecode::enumValue(button); }
void from_json(const nlohmann::json& j, HardwareButton& button) { button = jsondecode::enumFrom<HardwareButton>(j); }

}  // namespace tolvane
