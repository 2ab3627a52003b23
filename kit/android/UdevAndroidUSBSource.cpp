#include "android/UdevAndroidUSBSource.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "foundation/DispatchQueue.h"
#include "logging/Log.h"
#include "foundation/ThreadStart.h"

namespace tolvane {
namespace {

constexpr std::int64_t appleVendor = 0x05AC;

std::optional<std::string> attribute(udev_device* device, const char* name) {
    return AndroidUSB::attributeText(udev_device_get_sysattr_value(device, name));
}

std::int64_t hexAttribute(udev_device* device, const char* name, std::int64_t missing) {
    return AndroidUSB::hexNumber(attribute(device, name), missing);
}

// The interfaces of one USB device: its "usb_interface" children in sysfs.
std::vector<AndroidUSB::Interface> interfacesOf(udev* context, udev_device* device) {
    std::vector<AndroidUSB::Interface> interfaces;
    udev_enumerate* children = udev_enumerate_new(context);
    if (!children) return interfaces;
    udev_enumerate_add_match_parent(children, device);
    udev_enumerate_add_match_property(children, "DEVTYPE", "usb_interface");
    udev_enumerate_scan_devices(children);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(children)) {
        udev_device* child = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (!child) continue;
        AndroidUSB::Interface interface;
        interface.cls = hexAttribute(child, "bInterfaceClass", -1);
        interface.subclass = hexAttribute(child, "bInterfaceSubClass", -1);
        interface.proto = hexAttribute(child, "bInterfaceProtocol", -1);
        interface.name = attribute(child, "interface");
        interfaces.push_back(std::move(interface));
        udev_device_unref(child);
    }
    udev_enumerate_unref(children);
    return interfaces;
}

}  // namespace

struct UdevAndroidUSBSource::Monitor {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    int wake = -1;
    OwnThread reader;

    ~Monitor() {
        if (wake >= 0) {
            std::uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
        }
        // The reader may hold the last reference to the source itself.
        if (reader.isCurrent()) {
            reader.join();  // lets it go
            return;         // the reader ends at once; what it uses is left to the process
        }
        reader.join();
        if (wake >= 0) ::close(wake);
        if (monitor) udev_monitor_unref(monitor);
        if (context) udev_unref(context);
    }
};

std::shared_ptr<UdevAndroidUSBSource> UdevAndroidUSBSource::create() {
    return std::shared_ptr<UdevAndroidUSBSource>(new UdevAndroidUSBSource());
}

// One queue for the process: a source may end on it.
DispatchQueue& UdevAndroidUSBSource::queue() {
    static auto* queue = new DispatchQueue("tolvane.android.usb");
    return *queue;
}

UdevAndroidUSBSource::UdevAndroidUSBSource() = default;

UdevAndroidUSBSource::~UdevAndroidUSBSource() = default;

std::vector<AndroidUSBDevice> UdevAndroidUSBSource::readDevices() {
    std::vector<AndroidUSBDevice> devices;
    udev* context = udev_new();
    if (!context) return devices;
    udev_enumerate* all = udev_enumerate_new(context);
    if (all) {
        udev_enumerate_add_match_subsystem(all, "usb");
        udev_enumerate_add_match_property(all, "DEVTYPE", "usb_device");
        udev_enumerate_scan_devices(all);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(all)) {
            udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (!device) continue;
            const auto vendor = hexAttribute(device, "idVendor", 0);
            if (vendor != appleVendor) {
                const char* sysname = udev_device_get_sysname(device);
                auto location = AndroidUSB::locationID(attribute(device, "busnum").value_or(""), sysname ? sysname : "");
                if (auto phone = AndroidUSB::classify(vendor, hexAttribute(device, "idProduct", 0),
                                                      attribute(device, "manufacturer"), attribute(device, "product"),
                                                      attribute(device, "serial"), location,
                                                      interfacesOf(context, device)))
                    devices.push_back(std::move(*phone));
            }
            udev_device_unref(device);
        }
        udev_enumerate_unref(all);
    }
    udev_unref(context);
    std::stable_sort(devices.begin(), devices.end(), [](const AndroidUSBDevice& a, const AndroidUSBDevice& b) {
        return a.locationID.value_or(0) < b.locationID.value_or(0);
    });
    return devices;
}

std::vector<AndroidUSBDevice> UdevAndroidUSBSource::devices() const {
    std::lock_guard guard(lock);
    return current;
}

void UdevAndroidUSBSource::watch(std::function<void()> handler) {
    stopWatching();
    {
        std::lock_guard guard(lock);
        onChange = std::move(handler);
    }
    std::weak_ptr<UdevAndroidUSBSource> weak = weak_from_this();
    queue().async([weak] {
        if (auto self = weak.lock()) self->startMonitor();
    });
}

void UdevAndroidUSBSource::stopWatching() {
    {
        std::lock_guard guard(lock);
        onChange = nullptr;
    }
    std::weak_ptr<UdevAndroidUSBSource> weak = weak_from_this();
    queue().async([weak] {
        if (auto self = weak.lock()) self->stopMonitor();
    });
}

void UdevAndroidUSBSource::refresh() { scheduleScan(); }

void UdevAndroidUSBSource::startMonitor() {
    {
        std::lock_guard guard(lock);
        if (!onChange || monitor) return;
    }
    auto watching = std::make_unique<Monitor>();
    watching->context = udev_new();
    if (!watching->context) return;
    watching->monitor = udev_monitor_new_from_netlink(watching->context, "udev");
    watching->wake = ::eventfd(0, EFD_CLOEXEC);
    if (!watching->monitor || watching->wake < 0) return;
    udev_monitor_filter_add_match_subsystem_devtype(watching->monitor, "usb", nullptr);
    if (udev_monitor_enable_receiving(watching->monitor) < 0) return;
    std::weak_ptr<UdevAndroidUSBSource> weak = weak_from_this();
    udev_monitor* events = watching->monitor;
    const int wake = watching->wake;
    watching->reader = OwnThread([weak, events, wake] {
        setCurrentThreadName("tolvane.android.usb");
        pollfd fds[2] = {{udev_monitor_get_fd(events), POLLIN, 0}, {wake, POLLIN, 0}};
        while (true) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (fds[0].revents & POLLIN) {
                if (udev_device* device = udev_monitor_receive_device(events)) udev_device_unref(device);
                if (auto self = weak.lock()) self->scheduleScan();
            }
        }
    });
    monitor = std::move(watching);
    scan();
}

void UdevAndroidUSBSource::stopMonitor() { monitor.reset(); }

void UdevAndroidUSBSource::scheduleScan() {
    {
        std::lock_guard guard(lock);
        if (scanScheduled) return;
        scanScheduled = true;
    }
    std::weak_ptr<UdevAndroidUSBSource> weak = weak_from_this();
    queue().asyncAfter(std::chrono::milliseconds(300), [weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard guard(self->lock);
            self->scanScheduled = false;
        }
        self->scan();
    });
}

void UdevAndroidUSBSource::scan() {
    auto found = readDevices();
    std::function<void()> handler;
    {
        std::lock_guard guard(lock);
        if (found == current) return;
        current = found;
        handler = onChange;
    }
    Log::info(AndroidUSB::logLine(found));
    if (handler) handler();
}

}  // namespace tolvane
