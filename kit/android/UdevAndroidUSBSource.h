#pragma once
// The USB watcher over udev: the "usb" subsystem's devices and their
// interfaces read from sysfs, and udev's monitor for attach, detach and
// interface changes, all on the serial queue "tolvane.android.usb".
#include <memory>
#include <mutex>
#include <optional>

#include "android/AndroidUSB.h"

namespace tolvane {

class UdevAndroidUSBSource : public AndroidUSBSource, public std::enable_shared_from_this<UdevAndroidUSBSource> {
public:
    static std::shared_ptr<UdevAndroidUSBSource> create();
    ~UdevAndroidUSBSource() override;

    std::vector<AndroidUSBDevice> devices() const override;
    void watch(std::function<void()> onChange) override;
    void stopWatching() override;
    void refresh() override;

    // The Android phones among the USB devices now, by location; empty when
    // udev can't be read.
    static std::vector<AndroidUSBDevice> readDevices();

private:
    UdevAndroidUSBSource();
    void scheduleScan();
    void scan();
    void startMonitor();
    void stopMonitor();
    static class DispatchQueue& queue();

    struct Monitor;
    mutable std::mutex lock;
    std::vector<AndroidUSBDevice> current;
    std::function<void()> onChange;
    bool scanScheduled = false;
    std::unique_ptr<Monitor> monitor;  // touched on the queue only
};

}  // namespace tolvane
