#include "catalog/DeviceModel.h"

#include "foundation/Hashing.h"
#include "foundation/Localization.h"
#include "foundation/Text.h"

namespace tolvane {

std::size_t DeviceModel::PixelSize::hashValue() const {
    return hashFields(width, height);
}

std::size_t DeviceModel::Colorway::hashValue() const {
    return hashFields(band, front);
}

bool DeviceModel::matches(std::string_view query) const {
    for (const auto& identifier : identifiers) {
        if (!identifier.empty() && identifier.back() == '*') {
            std::string_view stem(identifier.data(), identifier.size() - 1);
            if (text::graphemeCount(query) > text::graphemeCount(stem) &&
                text::lowercased(query).starts_with(text::lowercased(stem)))
                return true;
        } else if (text::equalsCaseInsensitive(identifier, query)) {
            return true;
        }
    }
    return false;
}

std::string DeviceModel::title(ButtonRole role) {
    using R = ButtonRole;
    switch (role) {
        // A device's hardware button
        case R::action:
            return Localization::lookup("Action Button");
        // A device's hardware button
        case R::ringSwitch:
            return Localization::lookup("Ring/Silent Switch");
        // A device's hardware button
        case R::volumeUp:
            return Localization::lookup("Volume Up");
        // A device's hardware button
        case R::volumeDown:
            return Localization::lookup("Volume Down");
        // A device's hardware button
        case R::side:
            return Localization::lookup("Side Button");
        // A device's hardware button
        case R::top:
            return Localization::lookup("Top Button");
        // An iPhone's hardware button
        case R::cameraControl:
            return Localization::lookup("Camera Control");
        // A device's hardware button
        case R::home:
            return Localization::lookup("Home Button");
        // Apple Watch's crown
        case R::digitalCrown:
            return Localization::lookup("Digital Crown");
        // A Wear OS watch's crown
        case R::crown:
            return Localization::lookup("Crown");
        // An Android phone's hardware button
        case R::power:
            return Localization::lookup("Power Button");
        // OnePlus's ring / vibrate / silent switch
        case R::alertSlider:
            return Localization::lookup("Alert Slider");
        // Nothing Phone's hardware key
        case R::essentialKey:
            return Localization::lookup("Essential Key");
        // The stand under a TV
        case R::stand:
            return Localization::lookup("Stand");
    }
    return {};
}

}  // namespace tolvane
