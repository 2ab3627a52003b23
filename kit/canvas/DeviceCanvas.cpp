/*
 * Keeps the tiles of a canvas and the zoom and offset they are viewed with. Tile edits copy the
 * item list, change the copy and hand it to setItems, which publishes and stores it; view changes
 * go through apply, which clamps the zoom, updates the zoom flags and tells the view. Placement
 * and arrangement come from CanvasLayout, which works on plain rects and sizes in canvas units.
 * Two pieces of state link the halves: followsWindow_ makes later edits refit the view, and
 * placements_ remembers which tiles may still be moved when their real size arrives.
 */
#include "canvas/DeviceCanvas.h"

#include <algorithm>
#include <span>
#include <cmath>

#include <nlohmann/json.hpp>

#include "canvas/CanvasLayout.h"
#include "devices/DeviceRecord.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"

namespace tolvane {

// Must stay in ascending order, as zoomIn takes the first larger step and zoomOut, going
// backwards, the first smaller one. The ends equal minZoom and maxZoom.
const std::vector<double> DeviceCanvas::zoomSteps{0.1, 0.15, 0.2, 0.25, 0.33, 0.5, 0.67, 0.75, 1, 1.25, 1.5, 2};

namespace {

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Whether `inner` shrunk by one point on every side lies inside `outer`.
bool shrunkInside(const Rect& inner, const Rect& outer) { return outer.contains(inner.insetBy(1, 1)); }

}  // namespace

// The position is stored as a centre, so a change of size or scale alone grows the tile evenly to
// all sides. A 470 × 980 tile at scale 1 centred on 0, 0 starts at −235, −490.
Rect CanvasItem::frame() const {
    const double w = size.width * scale;
    const double h = size.height * scale;
    return Rect(center.x - w / 2, center.y - h / 2, w, h);
}

void to_json(nlohmann::json& j, const CanvasItem& item) {
    j = {{"udid", item.udid}, {"center", item.center}, {"size", item.size}, {"scale", item.scale}};
    if (item.name) j["name"] = *item.name;
}

// The name is the one optional key; another missing key throws, and restore then drops the whole
// record. The reset keeps an item that is read into twice from holding on to its earlier name.
void from_json(const nlohmann::json& j, CanvasItem& item) {
    item.udid = j.at("udid").get<std::string>();
    item.center = j.at("center").get<Point>();
    item.size = j.at("size").get<Size>();
    item.scale = j.at("scale").get<double>();
    item.name.reset();
    if (auto it = j.find("name"); it != j.end()) item.name = it->get<std::string>();
}

DeviceCanvas::DeviceCanvas(std::shared_ptr<UserDefaults> defaults, std::string key, std::string id, std::string name)
    : defaults_(std::move(defaults)), key_(std::move(key)), id_(std::move(id)), name_(std::move(name)) {
    // The stored zoom has to be in place before the two flags are worked out from it. Their limits
    // sit 0.001 inside 2 and 0.1, so a zoom that is off by a rounding error still counts as being
    // at the end.
    restore();
    canZoomIn_.set(zoom_ < 1.999);
    canZoomOut_.set(zoom_ > 0.101);
}

void DeviceCanvas::restore() {
    if (!defaults_) return;
    const auto data = defaults_->data(key_);
    if (!data) return;
    try {
        const auto j = readJson(std::span<const std::uint8_t>(*data), true);
        // Everything is read into locals before a member changes, so a record with good items but
        // a bad zoom or offset isn't half restored. Placements aren't stored: a restored tile has
        // none, and measured leaves its centre alone.
        auto items = j.at("items").get<std::vector<CanvasItem>>();
        const double zoom = j.at("zoom").get<double>();
        const auto offset = j.at("offset").get<Point>();
        items_.set(std::move(items));
        zoom_ = clampedZoom(zoom);
        offset_ = offset;
    } catch (const nlohmann::json::exception&) {
        // An unreadable record leaves the canvas empty; the next save replaces it.
    }
}

// Runs on each tile edit through setItems. The apply method doesn't call it, so a pan or zoom is
// stored by the next edit or by a caller that saves.
void DeviceCanvas::save() const {
    if (!defaults_ || isDeleted_) return;
    try {
        const nlohmann::json j = {{"items", items_.get()}, {"zoom", zoom_}, {"offset", offset_}};
        const auto text = writeJson(j);
        defaults_->setData(key_, std::vector<std::uint8_t>(text.begin(), text.end()));
    } catch (const std::exception&) {
        // What cannot be encoded (a number JSON can't hold) leaves the old record.
    }
}

bool DeviceCanvas::contains(const std::string& udid) const { return item(udid).has_value(); }

std::optional<CanvasItem> DeviceCanvas::item(const std::string& udid) const {
    for (const auto& i : items_.get())
        if (i.udid == udid) return i;
    return std::nullopt;
}

// The null rect is the starting value because a zero rect would pull the canvas's origin into the
// union. An empty canvas gives nothing, which fit and arrange take as nothing to do.
std::optional<Rect> DeviceCanvas::bounds() const {
    if (items_.get().empty()) return std::nullopt;
    Rect u = Rect::null();
    for (const auto& i : items_.get()) u = u.unionWith(i.frame());
    return u;
}

Size DeviceCanvas::standInSize(const DeviceRecord& device) {
    if (device.isTV() || device.isAndroidTV() || device.isVision()) return {1980, 1140};
    if (device.isWatch() || device.wearOS()) return {230, 290};
    if (device.isTablet()) return {880, 1230};
    return {470, 980};
}

double DeviceCanvas::defaultScale(const DeviceRecord& device) {
    if (device.isTV() || device.isAndroidTV() || device.isVision()) return 0.5;
    if (device.isWatch() || device.wearOS()) return 1.5;
    return 1;
}

// View state.

void DeviceCanvas::setViewport(const Rect& viewport) {
    viewport_ = viewport;
    viewportIsGuess_ = false;
}

// Undoes the drawing formula for the viewport. At zoom 0.5 and offset 100, 50, a viewport of 0, 0,
// 1000 × 700 shows the canvas from −200, −100 over 2000 × 1400. The division relies on zoom_ being
// positive, which clampedZoom ensures.
Rect DeviceCanvas::viewportInCanvas() const {
    return Rect((viewport_.minX() - offset_.x) / zoom_, (viewport_.minY() - offset_.y) / zoom_,
                viewport_.width() / zoom_, viewport_.height() / zoom_);
}

Point DeviceCanvas::canvasPoint(Point view) const {
    return {(view.x - offset_.x) / zoom_, (view.y - offset_.y) / zoom_};
}

Point DeviceCanvas::viewPoint(Point canvas) const {
    return {canvas.x * zoom_ + offset_.x, canvas.y * zoom_ + offset_.y};
}

Rect DeviceCanvas::viewRect(const Rect& canvas) const {
    return Rect(canvas.minX() * zoom_ + offset_.x, canvas.minY() * zoom_ + offset_.y, canvas.width() * zoom_,
                canvas.height() * zoom_);
}

// A zoom that is zero, negative or not finite becomes 0.5, the zoom of a new canvas, instead of
// the nearest limit; 0.05 becomes 0.1 and 3 becomes 2.
double DeviceCanvas::clampedZoom(double zoom) {
    if (!std::isfinite(zoom) || zoom <= 0) return 0.5;
    return std::clamp(zoom, minZoom, maxZoom);
}

// Leaves followsWindow_ to its callers. An offset that isn't finite drops the whole change, zoom
// included. The flags are set before the callback, so a listener sees them agree with the new
// zoom.
void DeviceCanvas::apply(double zoomTarget, Point offset, bool animated, bool notify) {
    const double z = clampedZoom(zoomTarget);
    if (!std::isfinite(z) || !finite(offset)) return;
    zoom_ = z;
    offset_ = offset;
    canZoomIn_.set(zoom_ < 1.999);
    canZoomOut_.set(zoom_ > 0.101);
    if (notify && onViewChange) onViewChange(animated);
}

// Finds the offset that keeps the canvas point under `pivot` in place. From zoom 0.5 and offset 0,
// 0, going to 1 around 200, 100 gives −200, −100: canvas point 400, 200 is drawn at 200, 100 both
// times. It needs the old zoom and offset, so it must be worked out before apply, and it clamps as
// apply does so that the two agree. At a limit the zoom doesn't change and neither does the
// offset.
Point DeviceCanvas::pivoted(double zoomTarget, Point pivot) const {
    const double z = clampedZoom(zoomTarget);
    return {pivot.x - z * (pivot.x - offset_.x) / zoom_, pivot.y - z * (pivot.y - offset_.y) / zoom_};
}

// Setting the view by hand ends following, as do pan and the zoom methods; otherwise the next
// added or measured tile would refit the view and undo it.
void DeviceCanvas::set(double zoom, Point offset, bool animated, bool notify) {
    followsWindow_ = false;
    apply(zoom, offset, animated, notify);
}

void DeviceCanvas::pan(Vector by) {
    followsWindow_ = false;
    apply(zoom_, {offset_.x + by.dx, offset_.y + by.dy}, false, true);
}

void DeviceCanvas::zoom(double factor, Point around) {
    followsWindow_ = false;
    const double target = zoom_ * factor;
    apply(target, pivoted(target, around), false, true);
}

// Goes to the next step even from a zoom between steps: 0.4 goes to 0.5, and 0.5 to 0.67. The
// 0.001 margin keeps a zoom that is a hair below a step from being stuck on it. Past the last step
// the target stays 2.
void DeviceCanvas::zoomIn() {
    followsWindow_ = false;
    double target = 2;
    for (double step : zoomSteps)
        if (step > zoom_ + 0.001) {
            target = step;
            break;
        }
    apply(target, pivoted(target, viewport_.center()), true, true);
}

// The mirror of zoomIn: both 0.5 and 0.4 go to 0.33.
void DeviceCanvas::zoomOut() {
    followsWindow_ = false;
    double target = 0.1;
    for (auto it = zoomSteps.rbegin(); it != zoomSteps.rend(); ++it)
        if (*it < zoom_ - 0.001) {
            target = *it;
            break;
        }
    apply(target, pivoted(target, viewport_.center()), true, true);
}

void DeviceCanvas::actualSize() {
    followsWindow_ = false;
    apply(1, pivoted(1, viewport_.center()), true, true);
}

// Centres all tiles in the viewport less its padding, shrinking them if needed but not enlarging
// past 1. With the tiles' centre at 400, 300, zoom 0.5 and the area's centre at 500, 350, the
// offset is 300, 200.
void DeviceCanvas::fit(bool animated, bool following) {
    const auto b = bounds();
    if (!b) return;
    const Rect area = viewport_.insetBy(fitPadding, fitPadding);
    // Written as a negation so that NaN is turned away along with zero and negative sizes.
    if (!(area.size.width > 0) || !(area.size.height > 0)) return;
    const double s = CanvasLayout::fitScale(b->size, area.size);
    const double z = clampedZoom(std::min(s, 1.0));
    // Following, once on, survives a fit, and a fit made on a guessed viewport turns it on so that
    // later edits fit again. It is worked out before apply, whose callback could change either
    // flag, and stored after it.
    const bool follows = following || followsWindow_ || viewportIsGuess_;
    apply(z, {area.midX() - b->midX() * z, area.midY() - b->midY() * z}, animated, true);
    followsWindow_ = follows;
}

void DeviceCanvas::reveal(const std::string& udid) {
    const auto tile = item(udid);
    if (!tile) return;
    const Rect f = tile->frame();
    // The padding is in view units and is divided by the zoom to compare with canvas frames: 40
    // becomes 80 at zoom 0.5.
    const double pad = fitPadding / zoom_;
    const Rect v = viewportInCanvas().insetBy(pad, pad);
    if (!(v.size.width > 0) || !(v.size.height > 0)) return;
    if (v.contains(f)) return;
    // Gives the smallest move along one axis that brings the tile into view; a tile too long to
    // fit shows its left or top edge. A tile from 900 to 1200 in a range of 0 to 1000 gives −200,
    // which at zoom 0.5 moves the offset by −100.
    auto shift = [](double fMin, double fMax, double vMin, double vMax) {
        if (fMax - fMin > vMax - vMin || fMin < vMin) return vMin - fMin;
        if (fMax > vMax) return vMax - fMax;
        return 0.0;
    };
    const double dx = shift(f.minX(), f.maxX(), v.minX(), v.maxX());
    const double dy = shift(f.minY(), f.maxY(), v.minY(), v.maxY());
    apply(zoom_, {offset_.x + dx * zoom_, offset_.y + dy * zoom_}, true, true);
}

// Tile editing.

void DeviceCanvas::setItems(std::vector<CanvasItem> items) {
    items_.set(std::move(items));
    save();
}

std::vector<Rect> DeviceCanvas::frames() const {
    std::vector<Rect> result;
    for (const auto& i : items_.get()) result.push_back(i.frame());
    return result;
}

// Adding a device twice returns its tile unchanged and ignores the new size, scale, name and
// point. A new tile is placed clear of the others by CanvasLayout, and how it was placed is kept
// for measured, since the size given here may be provisional.
CanvasItem DeviceCanvas::add(const std::string& udid, Size size, double scale, std::optional<std::string> name,
                             std::optional<Point> near) {
    if (auto existing = item(udid)) return *existing;
    const Size s{size.width * scale, size.height * scale};
    const auto others = frames();
    Rect r;
    if (near) {
        r = CanvasLayout::place(s, others, *near);
        placements_[udid] = Near{*near};
    } else {
        r = CanvasLayout::place(s, others, viewportInCanvas().size);
        placements_[udid] = Beside{};
    }
    CanvasItem tile{udid, r.center(), size, scale, std::move(name)};
    auto items = items_.get();
    items.push_back(tile);
    setItems(std::move(items));
    // The first tile is fitted without animation. Later ones refit the view if it follows the
    // window, or if the new tile isn't wholly visible; otherwise the view stays where the user has
    // it.
    const auto count = items_.get().size();
    if (count == 1 || followsWindow_)
        fit(count > 1, false);
    else if (!shrunkInside(r, viewportInCanvas()))
        fit(true, false);
    return tile;
}

void DeviceCanvas::remove(const std::string& udid) {
    placements_.erase(udid);
    auto items = items_.get();
    std::erase_if(items, [&](const CanvasItem& i) { return i.udid == udid; });
    setItems(std::move(items));
}

void DeviceCanvas::removeAll() {
    placements_.clear();
    setItems({});
}

// Forgetting the placement pins the tile: measured may still change its size but no longer its
// centre. A move to the same centre changes nothing, so the placement is kept.
void DeviceCanvas::move(const std::string& udid, Point to) {
    auto items = items_.get();
    auto it = std::find_if(items.begin(), items.end(), [&](const CanvasItem& i) { return i.udid == udid; });
    if (it == items.end() || (it->center.x == to.x && it->center.y == to.y)) return;
    placements_.erase(udid);
    it->center = to;
    setItems(std::move(items));
}

void DeviceCanvas::resize(const std::string& udid, double scale) {
    auto items = items_.get();
    auto it = std::find_if(items.begin(), items.end(), [&](const CanvasItem& i) { return i.udid == udid; });
    // NaN has to be caught here because clamp would let it through; infinities end up at the
    // limits.
    if (it == items.end() || std::isnan(scale)) return;
    const double c = std::clamp(scale, minItemScale, maxItemScale);
    if (std::fabs(it->scale - c) <= 0.0001) return;
    placements_.erase(udid);
    // Holds the top left corner still, so the origin is read before the scale changes, as frame()
    // depends on it. A 470 × 980 tile at 0, 0 going from scale 1 to 2 has its centre move from
    // 235, 490 to 470, 980.
    const Point o = it->frame().origin;
    it->scale = c;
    it->center = {o.x + it->size.width * c / 2, o.y + it->size.height * c / 2};
    setItems(std::move(items));
}

// Takes over the real size and keeps the centre, unless the tile now overlaps another and hasn't
// been moved or resized since it was added. Then it is placed again in the way it was first
// placed, near its point or beside the others.
void DeviceCanvas::measured(const std::string& udid, Size size) {
    if (!(size.width > 0) || !(size.height > 0)) return;
    auto items = items_.get();
    auto it = std::find_if(items.begin(), items.end(), [&](const CanvasItem& i) { return i.udid == udid; });
    if (it == items.end()) return;
    // A difference of up to half a point in both directions is ignored, which spares a store and a
    // possible refit for mere rounding.
    if (std::fabs(size.width - it->size.width) <= 0.5 && std::fabs(size.height - it->size.height) <= 0.5) return;
    it->size = size;
    bool moved = false;
    if (auto placement = placements_.find(udid); placement != placements_.end()) {
        std::vector<Rect> others;
        for (const auto& i : items)
            if (i.udid != udid) others.push_back(i.frame());
        if (!CanvasLayout::isFree(it->frame(), others)) {
            const Size s{size.width * it->scale, size.height * it->scale};
            const Rect r = std::holds_alternative<Near>(placement->second)
                               ? CanvasLayout::place(s, others, std::get<Near>(placement->second).point)
                               : CanvasLayout::place(s, others, viewportInCanvas().size);
            it->center = r.center();
            moved = true;
        }
    }
    // Copied now because the iterator can't be used once the items are moved away in the next
    // step.
    const Rect frame = it->frame();
    setItems(std::move(items));
    if (followsWindow_)
        fit(false, false);
    else if (moved && !shrunkInside(frame, viewportInCanvas()))
        fit(true, false);
}

// The end of the list is the front. A tile already there returns early, so repeated calls don't
// publish or store anything.
void DeviceCanvas::bringToFront(const std::string& udid) {
    auto items = items_.get();
    auto it = std::find_if(items.begin(), items.end(), [&](const CanvasItem& i) { return i.udid == udid; });
    if (it == items.end() || std::next(it) == items.end()) return;
    auto tile = *it;
    items.erase(it);
    items.push_back(std::move(tile));
    setItems(std::move(items));
}

// Lays the tiles out anew in reading order and shifts the result so that its centre is where the
// old one was. Scales and list order stay as they are; only centres change.
void DeviceCanvas::arrange(bool animated) {
    const auto before = bounds();
    if (!before) return;
    auto items = items_.get();
    const auto order = CanvasLayout::readingOrder(frames());
    std::vector<Size> sizes;
    for (auto i : order) sizes.push_back({items[i].size.width * items[i].scale, items[i].size.height * items[i].scale});
    const auto rects = CanvasLayout::arrange(sizes, viewport_.size);
    Rect all = Rect::null();
    for (const auto& r : rects) all = all.unionWith(r);
    const double dx = before->midX() - all.midX();
    const double dy = before->midY() - all.midY();
    // The rects follow the reading order, not the list order, so order[k] leads each one back to
    // its tile.
    for (std::size_t k = 0; k < order.size(); ++k) items[order[k]].center = {rects[k].midX() + dx, rects[k].midY() + dy};
    setItems(std::move(items));
    fit(animated, false);
}

// Takes over names for the tiles found in the map and leaves the others' names alone, so a device
// missing from it keeps its last known name. A tile without a name differs from any text and gets
// one. Nothing is stored if no name changed.
void DeviceCanvas::remember(const std::map<std::string, std::string>& names) {
    auto items = items_.get();
    bool changed = false;
    for (auto& i : items) {
        auto it = names.find(i.udid);
        if (it == names.end() || i.name == it->second) continue;
        i.name = it->second;
        changed = true;
    }
    if (changed) setItems(std::move(items));
}

// Returns sorted copies; the stored order, which says what lies in front, isn't touched.
std::vector<CanvasItem> DeviceCanvas::readingOrder() const {
    std::vector<CanvasItem> result;
    for (auto i : CanvasLayout::readingOrder(frames())) result.push_back(items_.get()[i]);
    return result;
}

}  // namespace tolvane
