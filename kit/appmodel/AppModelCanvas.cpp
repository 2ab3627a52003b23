// The app model's canvases: which canvas is current and whether it is shown,
// new canvases and the device they start with, putting devices on and
// taking them off, the selection following the canvas, and the mirrors of
// a shown canvas's devices.
#include <algorithm>
#include <utility>

#include "appmodel/AppModel.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"
#include "devices/DeviceRecord.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// Keeps three things in step: the current canvas, whether it is shown, and the selected device.
// Showing a canvas or adding a device settles the selection first and then starts the mirrors,
// because the selected device's mirror is opened first. Taking devices off moves the selection to
// the first one left in reading order, or clears it when the canvas is empty.
std::optional<std::string> firstOnCanvas(const DeviceCanvas& canvas) {
    const auto order = canvas.readingOrder();
    if (order.empty()) return std::nullopt;
    return order.front().udid;
}

}  // namespace

// Null means the current canvas. One that isn't among the model's canvases is ignored.
void AppModel::showCanvas(std::shared_ptr<DeviceCanvas> canvas) {
    if (!canvas) canvas = canvas_.get();
    if (!canvases_->contains(canvas)) return;
    // Compared before the state changes below, so showing the canvas already on screen isn't
    // counted as a use.
    if ((!showsCanvas_.get() || canvas != canvas_.get()) && featureUsed) featureUsed("show_canvas");
    setCanvas(canvas);
    setShowsCanvas(true);
    const auto& selected = selectedUDID_.get();
    // A selection that is on the canvas stays; an empty canvas leaves the selection alone.
    if (!selected || !canvas->contains(*selected))
        if (auto first = firstOnCanvas(*canvas)) select(first);
    mirrorCanvasDevices();
}

void AppModel::mirrorCanvasDevices() {
    if (!showsCanvas_.get()) return;
    std::vector<std::string> udids;
    for (const auto& item : canvas_.get()->items().get()) udids.push_back(item.udid);
    // The selected device's mirror opens before the others.
    const auto& selected = selectedUDID_.get();
    // The partition is stable, so the others keep their order: A, B, C with B selected becomes B,
    // A, C.
    std::stable_partition(udids.begin(), udids.end(),
                          [&](const std::string& udid) { return selected && udid == *selected; });
    for (const auto& udid : udids) {
        // A device the user or the app has marked as stopped is not started again just because its
        // canvas is shown.
        if (stoppedUDIDs_.get().count(udid)) continue;
        if (!mirrorRequested_.get().count(udid))
            mirrorRequested_.value_.modify([&](std::set<std::string>& requested) { requested.insert(udid); });
        // The request is noted above even when the registry has no record yet; a session is opened
        // only for a known device without one.
        if (sessions_.count(udid)) continue;
        if (auto record = registry_->device(udid)) session(*record);
    }
}

void AppModel::newCanvas(std::optional<std::string> udid) {
    setCanvas(canvases_->make());
    if (udid) return addToCanvas(*udid);
    if (auto suggested = suggestedCanvasDevice()) return addToCanvas(suggested->udid.text());
    showCanvas(canvas_.get());
}

// The selected device wins if it is listed, then a connected physical one, then a running one,
// then the first in the list. The result is empty only when no device is listed.
std::optional<DeviceRecord> AppModel::suggestedCanvasDevice() const {
    const auto devices = registry_->devices();
    if (const auto& selected = selectedUDID_.get())
        for (const auto& d : devices)
            if (d.udid.text() == *selected) return d;
    if (devices.empty()) return std::nullopt;
    for (const auto& d : devices)
        if (!d.isVirtual() && d.isConnected()) return d;
    for (const auto& d : devices)
        if (d.isRunning()) return d;
    return devices.front();
}

void AppModel::addToCanvas(const std::string& udid, std::optional<Point> near, std::shared_ptr<DeviceCanvas> on) {
    const auto record = registry_->device(udid);
    if (!record) return;
    if (featureUsed) featureUsed("add_to_canvas");
    // A canvas that isn't among the model's canvases is passed over, and the device goes on the
    // current one.
    if (on && canvases_->contains(on)) setCanvas(on);
    const auto canvas = canvas_.get();
    canvases_->adopt(canvas);
    canvas->add(udid, DeviceCanvas::standInSize(*record), DeviceCanvas::defaultScale(*record), record->name, near);
    // Must precede the mirroring below, which does nothing while no canvas is shown; selecting the
    // new device before it puts its mirror first.
    setShowsCanvas(true);
    select(udid);
    canvas->reveal(udid);
    mirrorCanvasDevices();
}

void AppModel::deleteCanvas(const std::shared_ptr<DeviceCanvas>& canvas) {
    if (!canvases_->contains(canvas)) return;
    canvases_->remove(canvas);
    // Deleting a canvas in the background changes neither the view nor the current canvas.
    if (canvas != canvas_.get()) return;
    setShowsCanvas(false);
    const auto& left = canvases_->canvases().get();
    // There is always a current canvas: the first one left, or the draft when none is.
    setCanvas(left.empty() ? canvases_->draft() : left.front());
}

void AppModel::removeFromCanvas(const std::string& udid, bool tracked) {
    const auto canvas = canvas_.get();
    if (!canvas->contains(udid)) return;
    if (tracked && featureUsed) featureUsed("remove_from_canvas");
    canvas->remove(udid);
    if (showsCanvas_.get() && selectedUDID_.get() == udid) select(firstOnCanvas(*canvas));
}

// Moves the selection only when the selected device is off the canvas or off the list. With A, B,
// C on the canvas, A selected and only B and C listed, B is selected.
void AppModel::syncCanvas(const std::vector<DeviceRecord>& devices) {
    std::set<std::string> listed;
    for (const auto& d : devices) listed.insert(d.udid.text());
    const auto canvas = canvas_.get();
    const auto& selected = selectedUDID_.get();
    const bool selectedOnCanvas = selected && canvas->contains(*selected);
    if (selectedOnCanvas && listed.count(*selected)) return;
    for (const auto& item : canvas->readingOrder())
        if (listed.count(item.udid)) return select(item.udid);
    // No device of the canvas is listed, so a selection already on it stays in place.
    if (selectedOnCanvas) return;
    select(firstOnCanvas(*canvas));
}

void AppModel::removeFromCanvases(const std::string& udid) {
    const auto canvas = canvas_.get();
    const auto& selected = selectedUDID_.get();
    // Worked out before the removal, after which the canvas would no longer contain the device.
    const bool reselect = showsCanvas_.get() && selected && *selected == udid && canvas->contains(udid);
    canvases_->removeEverywhere(udid);
    // The current canvas is checked by itself, in case the removal above didn't reach it.
    if (canvas->contains(udid)) canvas->remove(udid);
    if (reselect) select(firstOnCanvas(*canvas));
}

}  // namespace tolvane
