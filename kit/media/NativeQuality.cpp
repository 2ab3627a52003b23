#include "media/NativeQuality.h"

#include "foundation/Localization.h"

namespace tolvane {

std::string nativeQualityTitle(NativeQuality quality) {
    switch (quality) {
        // Translator's note: mirror stream quality.
        case NativeQuality::standard: return Localization::lookup("Standard");
        case NativeQuality::high: break;
    }
    // Translator's note: mirror stream quality.
    return Localization::lookup("High");
}

}  // namespace tolvane
