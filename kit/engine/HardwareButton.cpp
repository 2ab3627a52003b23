#include "engine/HardwareButton.h"

#include "foundation/JsonDecoding.h"

namespace tolvane {

namespace {
using E = HardwareButton;
constexpr EnumTable<E, std::string_view, 9> titles{{{
    {E::home, "Home"},
    {E::lock, "Lock"},
    {E::volumeUp, "Volume Up"},
    {E::volumeDown, "Volume Down"},
    {E::mute, "Mute"},
    {E::siri, "Siri"},
    {E::select, "Select"},
    {E::menu, "Menu"},
    {E::playPause, "Play/Pause"},
}}};
}  // namespace

std::string_view title(HardwareButton button) { return titles.raw(button); }

void to_json(nlohmann::json& j, HardwareButton button) { j = jsondecode::enumValue(button); }
void from_json(const nlohmann::json& j, HardwareButton& button) { button = jsondecode::enumFrom<HardwareButton>(j); }

}  // namespace tolvane
