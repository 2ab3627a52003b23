#pragma once
// A virtual device core hosted in the test, in a temporary data and runtime
// folder, with the gestures a client sends and a reader of its
// framebuffer's front picture.
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "private/FramebufferLayout.h"
#include "screens/InterfaceTurns.h"
#include "simdevice/VirtualDevice.h"

namespace tolvane::simdevice {

class HostedDevice {
public:
    explicit HostedDevice(std::string productType = "iPhone18,1", std::optional<std::string> screens = std::nullopt)
        : device_(make(std::move(productType), screens)) {
        listener_ = device_->addListener([this](const DeviceEvent& event) {
            std::lock_guard guard(mutex_);
            events_.push_back(event);
        });
    }
    ~HostedDevice() { device_->removeListener(listener_); }

    VirtualDevice& device() { return *device_; }
    // The process clock, which the status bar shows.
    ManualClock& clock() { return *clock_; }
    const std::filesystem::path& runtime() const { return runtime_; }

    int turns() const {
        switch (device_->uiOrientation(1)) {
            case 3: return 1;
            case 2: return 2;
            case 4: return 3;
            default: return 0;
        }
    }
    // The display in use.
    Display display() const {
        for (const auto& d : device_->displays())
            if (d.active) return d;
        return device_->displays().front();
    }
    Size panelPoints() const { return {display().width / display().scale, display().height / display().scale}; }
    Size interfacePoints() const { return interfaceSize(panelPoints(), turns()); }

    // A touch at a point of the interface, as the digitizer's fractions of
    // the unturned display.
    void touch(int eventType, Point p, int edge = 0) {
        const Size size = interfacePoints();
        const Point f = panelFraction({p.x / size.width, p.y / size.height}, turns());
        DigitizerInput input;
        input.x = f.x;
        input.y = f.y;
        input.eventType = eventType;
        input.edge = edge;
        device_->digitizer(input);
    }
    void tap(Point p) {
        touch(0, p);
        touch(2, p);
    }
    void drag(Point from, Point to, int steps = 8, int edge = 0) {
        touch(0, from, edge);
        for (int i = 1; i <= steps; ++i)
            touch(1, {from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps}, edge);
        touch(2, to, edge);
    }
    void key(std::uint32_t usage) {
        device_->keyboardKey(usage, true);
        device_->keyboardKey(usage, false);
    }

    AccessibilitySnapshot snapshot() const { return device_->accessibilitySnapshot(); }
    // The first element with this identifier, else this label; fails the test when none.
    AccessibilityElement element(const std::string& name) const {
        auto s = snapshot();
        for (const auto& e : s.elements)
            if (e.identifier == name) return e;
        for (const auto& e : s.elements)
            if (e.label == name) return e;
        ADD_FAILURE() << "no element " << name;
        return {};
    }
    bool has(const std::string& name) const {
        for (const auto& e : snapshot().elements)
            if (e.identifier == name || e.label == name) return true;
        return false;
    }
    void tap(const std::string& name) { tap(element(name).frame.center()); }

    // The framebuffer's front picture as the header describes it, read in
    // place: it holds until the device publishes again.
    struct Picture {
        int width = 0, height = 0;
        std::size_t bytesPerRow = 0;
        std::uint32_t turns = 0;
        std::uint64_t sequence = 0;
        std::shared_ptr<const std::uint8_t> mapping;
        const std::uint8_t* front = nullptr;
        std::uint32_t pixel(int x, int y) const {
            std::uint32_t v;
            std::memcpy(&v, front + y * bytesPerRow + x * 4, 4);
            return v;
        }
        // The pixels under a rectangle of panel points at this scale.
        std::vector<std::uint32_t> region(const Rect& points, double scale) const {
            const int x0 = static_cast<int>(points.minX() * scale), x1 = static_cast<int>(points.maxX() * scale);
            const int y0 = static_cast<int>(points.minY() * scale), y1 = static_cast<int>(points.maxY() * scale);
            std::vector<std::uint32_t> out(static_cast<std::size_t>(x1 - x0) * (y1 - y0));
            for (int y = y0; y < y1; ++y)
                std::memcpy(out.data() + static_cast<std::size_t>(y - y0) * (x1 - x0), front + y * bytesPerRow + x0 * 4,
                            static_cast<std::size_t>(x1 - x0) * 4);
            return out;
        }
        // Every 16th pixel of every 16th row: enough to tell pictures apart.
        std::vector<std::uint32_t> samples() const {
            std::vector<std::uint32_t> out;
            for (int y = 0; y < height; y += 16)
                for (int x = 0; x < width; x += 16) out.push_back(pixel(x, y));
            return out;
        }
    };
    // The picture of a display (0: the one in use).
    Picture picture(std::uint32_t displayId = 0) const {
        namespace fb = priv::framebuffer;
        auto fd = device_->framebuffer(displayId ? displayId : display().id);
        struct stat st {};
        fstat(fd.get(), &st);
        const auto size = static_cast<std::size_t>(st.st_size);
        auto* base = static_cast<const std::uint8_t*>(mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0));
        auto u32 = [&](std::size_t at) {
            std::uint32_t v;
            std::memcpy(&v, base + at, 4);
            return v;
        };
        Picture p;
        p.mapping = std::shared_ptr<const std::uint8_t>(
            base, [size](const std::uint8_t* b) { munmap(const_cast<std::uint8_t*>(b), size); });
        p.width = static_cast<int>(u32(fb::widthAt));
        p.height = static_cast<int>(u32(fb::heightAt));
        p.bytesPerRow = u32(fb::bytesPerRowAt);
        p.turns = u32(fb::contentTurnsAt);
        std::memcpy(&p.sequence, base + fb::sequenceAt, 8);
        std::uint64_t offset;
        std::memcpy(&offset, base + fb::slotOffsetsAt + 8 * u32(fb::frontSlotAt), 8);
        p.front = base + offset;
        return p;
    }
    // The pixels under an element's frame (interface points) on the panel.
    std::vector<std::uint32_t> pixelsOf(const Rect& interfaceFrame) const {
        const Rect onPanel = snapshot().panelSpace ? interfaceFrame
                                                   : panelRect(interfaceFrame, panelPoints(), turns());
        return picture().region(onPanel, display().scale);
    }

    std::vector<DeviceEvent> events() const {
        std::lock_guard guard(mutex_);
        return events_;
    }
    std::size_t eventCount(DeviceEvent::Kind kind) const {
        std::size_t n = 0;
        for (const auto& e : events())
            if (e.kind == kind) ++n;
        return n;
    }

private:
    std::unique_ptr<VirtualDevice> make(const std::string& productType, const std::optional<std::string>& screens) {
        runtime_ = folder_ / "runtime";
        std::filesystem::create_directories(runtime_);
        if (screens) tolvane::testing::writeFile(folder_ / "data" / "VirtualDevice" / "screens.json", *screens);
        DeviceOptions options;
        options.udid = "6C1E0F5A-2E43-4B7B-9F3A-0D8C5E1B2A47";
        options.name = "Virtual";
        options.productType = productType;
        options.dataPath = folder_ / "data";
        options.runtimePath = runtime_;
        return std::make_unique<VirtualDevice>(options);
    }

    tolvane::testing::ScopedManualClock clock_;
    tolvane::testing::TempDir folder_;
    std::filesystem::path runtime_;
    mutable std::mutex mutex_;
    std::vector<DeviceEvent> events_;
    std::uint64_t listener_ = 0;
    // Last: it goes first, so an event still being delivered finds the rest.
    std::unique_ptr<VirtualDevice> device_;
};

}  // namespace tolvane::simdevice
