#include "android/AndroidHardware.h"

#include "android/AndroidDeviceProfile.h"
#include "foundation/Localization.h"

namespace tolvane {

AndroidHardware AndroidHardware::recommended(const AndroidDeviceProfile&) { return AndroidHardware(); }

const std::vector<int>& AndroidHardware::memorySteps() {
    static const std::vector<int> steps{2, 3, 4, 6, 8, 12, 16};
    return steps;
}

const std::vector<int>& AndroidHardware::storageSteps() {
    static const std::vector<int> steps{4, 6, 8, 16, 32, 64};
    return steps;
}

std::string AndroidHardware::summary() const {
    // Translator's note: Emulator hardware: memory, CPU cores, storage.
    return Localization::lookup({"%@ GB · %@ cores · %@ GB storage",
                                 {std::to_string(memoryGB), std::to_string(cores), std::to_string(storageGB)}});
}

std::string AndroidHardware::title(Graphics graphics) {
    switch (graphics) {
    case Graphics::macGPU:
        // Translator's note: Emulator graphics: drawn on the Mac's GPU.
        return Localization::lookup("Host GPU");
    case Graphics::software:
        // Translator's note: Emulator graphics: drawn in software.
        return Localization::lookup("Software");
    }
    return {};
}

std::string AndroidHardware::title(Camera camera) {
    switch (camera) {
    case Camera::emulated:
        // Translator's note: Emulator camera.
        return Localization::lookup("Emulated");
    case Camera::virtualScene:
        // Translator's note: Emulator camera: Android Studio's virtual 3D scene.
        return Localization::lookup("Virtual Scene");
    case Camera::macCamera:
        // Translator's note: Emulator camera: the Mac's webcam.
        return Localization::lookup("Webcam");
    case Camera::none:
        // Translator's note: Emulator camera: no camera.
        return Localization::lookup("None");
    }
    return {};
}

std::string AndroidHardware::title(Network network) {
    switch (network) {
    case Network::full:
        // Translator's note: Emulator network speed.
        return Localization::lookup("Full Speed");
    // The cellular generations are fixed names, never translated.
    case Network::lte:
        return "LTE";
    case Network::umts:
        return "3G";
    case Network::edge:
        return "EDGE";
    }
    return {};
}

std::size_t AndroidHardware::hashValue() const {
    // A choice hashes as its raw value.
    return hashFields(memoryGB, cores, storageGB, std::string_view(rawValue(graphics)), quickBoot, macKeyboard,
                      std::string_view(rawValue(frontCamera)), std::string_view(rawValue(backCamera)),
                      std::string_view(rawValue(network)));
}

}  // namespace tolvane
