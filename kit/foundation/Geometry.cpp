#include "foundation/Geometry.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tolvane {

Rect Rect::standardized() const {
    if (isNull()) return *this;
    Rect r = *this;
    if (r.size.width < 0) {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

bool Rect::contains(Point p) const {
    if (isEmpty()) return false;
    auto r = standardized();
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.size.height;
}

bool Rect::contains(const Rect& other) const {
    if (isNull() || other.isNull()) return false;
    const Rect a = standardized(), b = other.standardized();
    return b.origin.x >= a.origin.x && b.origin.x + b.size.width <= a.origin.x + a.size.width &&
           b.origin.y >= a.origin.y && b.origin.y + b.size.height <= a.origin.y + a.size.height;
}

Rect Rect::intersection(const Rect& other) const {
    if (isNull() || other.isNull()) return null();
    auto a = standardized();
    auto b = other.standardized();
    double x1 = std::max(a.origin.x, b.origin.x);
    double y1 = std::max(a.origin.y, b.origin.y);
    double x2 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    double y2 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    if (x2 < x1 || y2 < y1) return null();
    return Rect(x1, y1, x2 - x1, y2 - y1);
}

Rect Rect::unionWith(const Rect& other) const {
    if (isNull()) return other.standardized();
    if (other.isNull()) return standardized();
    auto a = standardized();
    auto b = other.standardized();
    double x1 = std::min(a.origin.x, b.origin.x);
    double y1 = std::min(a.origin.y, b.origin.y);
    double x2 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    double y2 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return Rect(x1, y1, x2 - x1, y2 - y1);
}

Rect Rect::insetBy(double dx, double dy) const {
    if (isNull()) return *this;
    auto r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    r.size.width -= 2 * dx;
    r.size.height -= 2 * dy;
    if (r.size.width < 0 || r.size.height < 0) return null();
    return r;
}

Rect Rect::offsetBy(double dx, double dy) const {
    if (isNull()) return *this;
    auto r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    return r;
}

void to_json(nlohmann::json& j, const Point& p) { j = nlohmann::json::array({p.x, p.y}); }
void from_json(const nlohmann::json& j, Point& p) {
    p.x = j.at(0).get<double>();
    p.y = j.at(1).get<double>();
}
void to_json(nlohmann::json& j, const Size& s) { j = nlohmann::json::array({s.width, s.height}); }
void from_json(const nlohmann::json& j, Size& s) {
    s.width = j.at(0).get<double>();
    s.height = j.at(1).get<double>();
}
void to_json(nlohmann::json& j, const Vector& v) { j = nlohmann::json::array({v.dx, v.dy}); }
void from_json(const nlohmann::json& j, Vector& v) {
    v.dx = j.at(0).get<double>();
    v.dy = j.at(1).get<double>();
}
void to_json(nlohmann::json& j, const Rect& r) {
    j = nlohmann::json::array({nlohmann::json(r.origin), nlohmann::json(r.size)});
}
void from_json(const nlohmann::json& j, Rect& r) {
    r.origin = j.at(0).get<Point>();
    r.size = j.at(1).get<Size>();
}

}  // namespace tolvane
