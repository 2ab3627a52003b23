#pragma once
// What one Android device's screen looks like to the mirror: its size in
// pixels and its density, how far it is turned from portrait, and how many
// video pixels make one screen point. Learnt through adb shell reads that
// never fail (an unreadable answer leaves what was known) and from the size
// of the video the mirroring server sends. The engine of the device owns one.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "android/ADB.h"
#include "foundation/Geometry.h"
#include "foundation/Lock.h"

namespace tolvane {

class AndroidDisplayRotation {
public:
    // One shell line on the device: its output, or none when it failed.
    using ShellRead = std::function<std::optional<std::string>(const std::string& command)>;

    struct Display {
        Size pixels;
        double scale = 0;  // density / 160
        bool operator==(const Display&) const = default;
    };

    // Reads through adb with the serial, 10 seconds each.
    AndroidDisplayRotation(std::string serial, AndroidSDK sdk);
    explicit AndroidDisplayRotation(ShellRead shell);

    // Called, outside the lock, after an applied read turned the display to
    // another rotation than it had (the previous rotation, 0 when none, then
    // the new one); the engine redraws a still picture with it.
    void setOnRotationChange(std::function<void(std::int64_t previous, std::int64_t current)> handler);

    // Size and density, then (when both were read) the rotation and the
    // rotation lock.
    void readDisplay();
    // Reads and applies the rotation of display 0; none when unreadable.
    // A read that ends after a later-begun one was applied changes nothing.
    std::optional<std::int64_t> readRotation();
    // With automatic rotation off, the turns the device is locked at.
    void readRotationLock();

    // The size of a new video session. Answers whether a rotation read
    // should follow: the video's orientation flipped, or the turns are not
    // known yet.
    bool videoSizeChanged(double width, double height);

    // Video pixels per screen point; none until the display and a video
    // size are known.
    std::optional<double> pointScale() const;
    std::optional<std::int64_t> orientationTurns() const;
    std::optional<std::int64_t> deviceTurns() const;
    std::optional<Display> display() const;
    std::optional<std::int64_t> displayRotation() const;
    std::int64_t portraitRotation() const;
    // The size of the current video frames; zero until the first.
    Size videoSize() const;
    // A picture of another size was drawn (the emulator's own stream, which
    // has no session headers): whether the size changed.
    bool pictureSizeChanged(Size size);

    // A rotate request of the engine in progress: while one is, reads leave
    // the device turns alone. The request sets them itself.
    void rotationBegan();
    void rotationEnded();
    void setDeviceTurns(std::optional<std::int64_t> turns);

    // The size the last line of "wm size" that names one gives (an override
    // size comes after the physical one).
    static std::optional<Size> displaySize(std::string_view wmOutput);
    // After the last ":", two decimal numbers joined by "x".
    static std::optional<Size> displaySizeInLine(std::string_view line);
    // The lines of display 0 in "dumpsys window displays"; the whole text
    // when no block is display 0's.
    static std::string defaultDisplayBlock(std::string_view text);
    // Quarter turns of "<key>=ROTATION_<degrees>".
    static std::optional<std::int64_t> quarterTurns(std::string_view key, std::string_view text);
    // mCurrentRotation, else the older "mRotation=<digit>".
    static std::optional<std::int64_t> currentRotation(std::string_view text);

private:
    bool applyVideoSize(double width, double height);  // under lock_; whether the orientation flipped
    void inferDeviceTurns(std::int64_t userRotation);   // under lock_

    ShellRead shell_;
    std::function<void(std::int64_t, std::int64_t)> onRotationChange_;
    mutable UnfairLock lock_;
    // All guarded by lock_.
    std::optional<Display> display_;
    Size videoSize_;
    std::optional<std::int64_t> displayRotation_;
    std::int64_t portraitRotation_ = 0;
    std::optional<std::int64_t> orientationTurns_;
    std::optional<std::int64_t> deviceTurns_;
    std::int64_t rotations_ = 0;
    std::int64_t rotationReads_ = 0;
    std::int64_t rotationApplied_ = 0;
};

// A finite decimal number that is the whole of the text.
std::optional<double> finiteNumber(std::string_view text);

}  // namespace tolvane
