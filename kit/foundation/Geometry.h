#pragma once
// Points, sizes, rectangles and vectors of doubles with the platform's
// semantics: standardized rectangles, a null rectangle for empty
// intersections, and the [[x,y],[w,h]] JSON form.
#include <cmath>
#include <limits>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Vector {
    double dx = 0;
    double dy = 0;
    bool operator==(const Vector&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    Rect(Point o, Size s) : origin(o), size(s) {}

    static Rect null() {
        const double inf = std::numeric_limits<double>::infinity();
        return Rect(inf, inf, 0, 0);
    }
    bool isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }
    bool isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

    // The same rectangle with a non-negative width and height.
    Rect standardized() const;
    double minX() const { return standardized().origin.x; }
    double minY() const { return standardized().origin.y; }
    double maxX() const { auto s = standardized(); return s.origin.x + s.size.width; }
    double maxY() const { auto s = standardized(); return s.origin.y + s.size.height; }
    double midX() const { auto s = standardized(); return s.origin.x + s.size.width / 2; }
    double midY() const { auto s = standardized(); return s.origin.y + s.size.height / 2; }
    double width() const { return std::fabs(size.width); }
    double height() const { return std::fabs(size.height); }
    Point center() const { return {midX(), midY()}; }

    bool contains(Point p) const;  // min edges inside, max edges outside
    // The whole of the other rectangle lies inside; edges may touch.
    bool contains(const Rect& other) const;
    Rect intersection(const Rect& other) const;  // null when they don't overlap
    bool intersects(const Rect& other) const { return !intersection(other).isNull(); }
    Rect unionWith(const Rect& other) const;
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const;

    bool operator==(const Rect&) const = default;
};

void to_json(nlohmann::json& j, const Point& p);
void from_json(const nlohmann::json& j, Point& p);
void to_json(nlohmann::json& j, const Size& s);
void from_json(const nlohmann::json& j, Size& s);
void to_json(nlohmann::json& j, const Vector& v);
void from_json(const nlohmann::json& j, Vector& v);
void to_json(nlohmann::json& j, const Rect& r);
void from_json(const nlohmann::json& j, Rect& r);

}  // namespace tolvane
