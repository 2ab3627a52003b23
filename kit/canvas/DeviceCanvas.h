#pragma once
// One named canvas of device tiles: the tiles, the view state of the view
// that draws it (zoom, offset, viewport) and its stored record, which keeps
// the tiles, zoom and offset across launches. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/Geometry.h"
#include "foundation/Signal.h"

namespace tolvane {

class UserDefaults;
struct DeviceRecord;
class DeviceCanvases;

// One tile: a device shown at `center`, covering size × scale. The device is
// named as its record tells it, and found by that exact text: a tile may
// show an Android device, whose serial or AVD name in other letters is
// another device, and the stored record keeps the text as it was.
struct CanvasItem {
    std::string udid;
    Point center;
    Size size;  // the device's natural size; provisional until measured
    double scale = 1;
    std::optional<std::string> name;

    const std::string& id() const { return udid; }
    Rect frame() const;
    bool operator==(const CanvasItem&) const = default;
};

class DeviceCanvas {
public:
    // How a tile was placed when it was added, until the user moves or
    // resizes it: near a point, or beside the others.
    struct Near {
        Point point;
    };
    struct Beside {};
    using Placement = std::variant<Near, Beside>;

    static constexpr double minZoom = 0.1;
    static constexpr double maxZoom = 2;
    static const std::vector<double> zoomSteps;
    static constexpr double fitPadding = 40;
    static constexpr double minItemScale = 0.2;
    static constexpr double maxItemScale = 3;

    // Restores the record under `key` when `defaults` is given.
    DeviceCanvas(std::shared_ptr<UserDefaults> defaults, std::string key, std::string id, std::string name);

    const std::string& id() const { return id_; }
    const std::string& key() const { return key_; }
    const Observable<std::string>& name() const { return name_; }
    Observable<std::string>& nameObservable() { return name_; }
    const Observable<std::vector<CanvasItem>>& items() const { return items_; }
    Observable<std::vector<CanvasItem>>& itemsObservable() { return items_; }
    bool isEmpty() const { return items_.get().empty(); }
    bool contains(const std::string& udid) const;
    std::optional<CanvasItem> item(const std::string& udid) const;
    std::optional<Rect> bounds() const;

    // Stores {items, zoom, offset}; nothing once deleted or without defaults.
    void save() const;
    bool isDeleted() const { return isDeleted_; }

    // The tile size and first scale for a device before its mirror reports
    // its real size.
    static Size standInSize(const DeviceRecord& device);
    static double defaultScale(const DeviceRecord& device);

    // View state. A canvas point c is drawn at c × zoom + offset.
    double zoom() const { return zoom_; }
    Point offset() const { return offset_; }
    const Rect& viewport() const { return viewport_; }
    void setViewport(const Rect& viewport);
    bool viewportIsGuess() const { return viewportIsGuess_; }
    bool followsWindow() const { return followsWindow_; }
    const Observable<bool>& canZoomIn() const { return canZoomIn_; }
    const Observable<bool>& canZoomOut() const { return canZoomOut_; }
    // Told (animated or not) after zoom or offset changed.
    std::function<void(bool animated)> onViewChange;

    Rect viewportInCanvas() const;
    Point canvasPoint(Point view) const;
    Point viewPoint(Point canvas) const;
    Rect viewRect(const Rect& canvas) const;
    static double clampedZoom(double zoom);

    void set(double zoom, Point offset, bool animated, bool notify);
    void pan(Vector by);
    void zoom(double factor, Point around);
    void zoomIn();
    void zoomOut();
    void actualSize();
    void fit(bool animated, bool following);
    void reveal(const std::string& udid);

    // Tile editing; every change of the tiles stores the record.
    CanvasItem add(const std::string& udid, Size size, double scale, std::optional<std::string> name,
                   std::optional<Point> near = std::nullopt);
    void remove(const std::string& udid);
    void removeAll();
    void move(const std::string& udid, Point to);
    void resize(const std::string& udid, double scale);
    void measured(const std::string& udid, Size size);
    void bringToFront(const std::string& udid);
    void arrange(bool animated);
    void remember(const std::map<std::string, std::string>& names);
    std::vector<CanvasItem> readingOrder() const;

    const std::map<std::string, Placement>& placements() const { return placements_; }

private:
    friend class DeviceCanvases;

    void restore();
    void apply(double zoomTarget, Point offset, bool animated, bool notify);
    Point pivoted(double zoomTarget, Point pivot) const;
    void setItems(std::vector<CanvasItem> items);
    std::vector<Rect> frames() const;

    std::shared_ptr<UserDefaults> defaults_;
    std::string key_;
    std::string id_;
    Observable<std::string> name_;
    Observable<std::vector<CanvasItem>> items_;
    double zoom_ = 0.5;
    Point offset_;
    Rect viewport_{0, 0, 1000, 700};
    bool viewportIsGuess_ = true;
    bool followsWindow_ = false;
    Observable<bool> canZoomIn_{true};
    Observable<bool> canZoomOut_{true};
    bool isDeleted_ = false;
    std::map<std::string, Placement> placements_;
};

void to_json(nlohmann::json& j, const CanvasItem& item);
void from_json(const nlohmann::json& j, CanvasItem& item);

}  // namespace tolvane
