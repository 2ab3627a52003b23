#pragma once
// The hardware choices of a new emulator: memory, cores, storage, graphics,
// boot, keyboard, cameras and network speed.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/EnumTable.h"
#include "foundation/Hashing.h"

namespace tolvane {

struct AndroidDeviceProfile;

struct AndroidHardware {
    // How the emulator draws. Raw values are what config.ini holds.
    enum class Graphics { macGPU, software };
    enum class Camera { emulated, virtualScene, macCamera, none };
    // Simulated network speed.
    enum class Network { full, lte, umts, edge };

    int memoryGB = 4;
    int cores = 4;
    int storageGB = 8;  // the data partition
    Graphics graphics = Graphics::macGPU;
    bool quickBoot = true;    // quick boot instead of a cold boot
    bool macKeyboard = true;  // the emulator has a hardware keyboard
    Camera frontCamera = Camera::emulated;
    Camera backCamera = Camera::virtualScene;
    Network network = Network::full;

    // The same defaults for every profile.
    static AndroidHardware recommended(const AndroidDeviceProfile& profile);
    // The sizes offered, in gigabytes.
    static const std::vector<int>& memorySteps();
    static const std::vector<int>& storageSteps();

    // "4 GB · 4 cores · 8 GB storage", in the user's language.
    std::string summary() const;

    // The choices' titles for the user.
    static std::string title(Graphics graphics);
    static std::string title(Camera camera);
    static std::string title(Network network);

    bool operator==(const AndroidHardware&) const = default;
    std::size_t hashValue() const;
};

template <>
struct EnumTraits<AndroidHardware::Graphics> {
    using E = AndroidHardware::Graphics;
    static constexpr EnumTable<E, std::string_view, 2> table{{{
        {E::macGPU, "host"},
        {E::software, "lavapipe"},
    }}};
};

template <>
struct EnumTraits<AndroidHardware::Camera> {
    using E = AndroidHardware::Camera;
    static constexpr EnumTable<E, std::string_view, 4> table{{{
        {E::emulated, "emulated"},
        {E::virtualScene, "virtualscene"},
        {E::macCamera, "webcam0"},
        {E::none, "none"},
    }}};
};

template <>
struct EnumTraits<AndroidHardware::Network> {
    using E = AndroidHardware::Network;
    static constexpr EnumTable<E, std::string_view, 4> table{{{
        {E::full, "full"},
        {E::lte, "lte"},
        {E::umts, "umts"},
        {E::edge, "edge"},
    }}};
};

}  // namespace tolvane
