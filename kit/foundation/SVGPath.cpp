#include "foundation/SVGPath.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>

#include "foundation/Json.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace {

constexpr std::string_view commandLetters = "MmLlHhVvCcSsQqTtAaZz";

[[noreturn]] void refusePath(std::string message) { throw TolvaneError(std::move(message)); }

std::string curlyQuoted(std::string_view s) { return "\u201C" + std::string(s) + "\u201D"; }

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(double k, Point p) { return {k * p.x, k * p.y}; }
double pointDistance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Reads the path character by character (user-perceived characters).
class PathScanner {
  public:
    explicit PathScanner(std::string_view text) : chars_(text::graphemes(text)) {}

    bool atEnd() const { return position_ >= chars_.size(); }
    const std::string& peek() const { return chars_[position_]; }
    void advance() { ++position_; }

    void skipSeparators() {
        while (!atEnd() && isSeparator(peek())) advance();
    }

    bool peekIsLetter() const {
        if (atEnd()) return false;
        const auto scalar = text::firstScalar(peek());
        return scalar && text::isAlphabetic(*scalar);
    }

    // A digit, sign or point: what a number can begin with.
    bool peekBeginsNumber() const { return !atEnd() && (isDigit(peek()) || isOneOf(peek(), "-+.")); }

    double number() {
        skipSeparators();
        const std::size_t start = position_;
        if (!atEnd() && isOneOf(peek(), "-+")) advance();
        const bool integerDigits = digitRun();
        bool fractionDigits = false;
        if (!atEnd() && peek() == ".") {
            advance();
            fractionDigits = digitRun();
        }
        if (!integerDigits && !fractionDigits) return failNumber(start);
        if (!atEnd() && isOneOf(peek(), "eE")) {
            const std::size_t exponent = position_;
            advance();
            if (!atEnd() && isOneOf(peek(), "-+")) advance();
            if (!digitRun()) position_ = exponent;
        }
        std::string digits;
        for (std::size_t i = start; i < position_; ++i) digits += chars_[i];
        const auto value = readDecimal(digits);
        if (!value || !std::isfinite(*value)) return failNumber(start);
        if (std::fabs(*value) > SVGPath::maxMagnitude)
            refusePath("The number " + curlyQuoted(text::prefixGraphemes(digits, 40)) + " in the path is out of range: " +
                   "numbers in a path are at most 1000000000 either way");
        return *value;
    }

    bool flag() {
        skipSeparators();
        if (atEnd() || !isOneOf(peek(), "01")) refusePath("An arc's flags are 0 or 1");
        const bool on = peek() == "1";
        advance();
        return on;
    }

  private:
    static bool isDigit(const std::string& c) { return c.size() == 1 && c[0] >= '0' && c[0] <= '9'; }
    static bool isOneOf(const std::string& c, std::string_view set) {
        return c.size() == 1 && set.find(c[0]) != std::string_view::npos;
    }
    static bool isSeparator(const std::string& c) {
        if (c == ",") return true;
        const auto scalar = text::firstScalar(c);
        return scalar && text::isWhitespace(*scalar);
    }

    bool digitRun() {
        const std::size_t start = position_;
        while (!atEnd() && isDigit(peek())) advance();
        return position_ > start;
    }

    [[noreturn]] double failNumber(std::size_t start) {
        position_ = start;
        if (atEnd()) refusePath("The path ends where a number should be");
        refusePath("Expected a number in the path, found " + curlyQuoted(peek()));
    }

    std::vector<std::string> chars_;
    std::size_t position_ = 0;
};

class PathReader {
  public:
    explicit PathReader(std::string_view text) : scanner_(text) {}

    SVGPath read() {
        for (;;) {
            scanner_.skipSeparators();
            if (scanner_.peekIsLetter()) {
                const std::string letter = scanner_.peek();
                scanner_.advance();
                if (letter.size() != 1 || commandLetters.find(letter[0]) == std::string_view::npos)
                    refusePath(curlyQuoted(letter) + " isn't an SVG path command (M L H V C S Q T A Z)");
                command_ = letter[0];
                execute();
                continue;
            }
            scanner_.skipSeparators();
            if (scanner_.atEnd()) {
                if (path_.subpaths.empty()) refusePath("The path is empty: start it with M x y");
                return std::move(path_);
            }
            if (!scanner_.peekBeginsNumber() || (command_ && (*command_ == 'Z' || *command_ == 'z'))) {
                if (!command_) refusePath("The path must start with M (a moveto)");
                refusePath("Unexpected " + curlyQuoted(scanner_.peek()) + " in the path");
            }
            if (!command_) refusePath("The path must start with M (a moveto)");
            if (*command_ == 'M') command_ = 'L';
            if (*command_ == 'm') command_ = 'l';
            execute();
        }
    }

  private:
    // A coordinate pair, relative to the point before the command for a
    // lower-case command.
    Point pair(bool relative, Point origin) {
        const double x = scanner_.number();
        const double y = scanner_.number();
        return relative ? Point{origin.x + x, origin.y + y} : Point{x, y};
    }

    void execute() {
        const char letter = *command_;
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        const bool relative = letter != upper;
        if (path_.subpaths.empty() && upper != 'M') refusePath("The path must start with M (a moveto)");
        const Point origin = current_;
        std::optional<Point> cubicControl;
        std::optional<Point> quadControl;
        switch (upper) {
            case 'M':
                current_ = pair(relative, origin);
                path_.subpaths.push_back({current_, {}, false});
                break;
            case 'L':
                add(SVGPath::Line{pair(relative, origin)});
                break;
            case 'H': {
                const double x = scanner_.number();
                add(SVGPath::Line{{relative ? origin.x + x : x, origin.y}});
                break;
            }
            case 'V': {
                const double y = scanner_.number();
                add(SVGPath::Line{{origin.x, relative ? origin.y + y : y}});
                break;
            }
            case 'C': {
                const Point c1 = pair(relative, origin);
                const Point c2 = pair(relative, origin);
                const Point end = pair(relative, origin);
                add(SVGPath::Cubic{c1, c2, end});
                cubicControl = c2;
                break;
            }
            case 'S': {
                const Point c2 = pair(relative, origin);
                const Point end = pair(relative, origin);
                const Point c1 = lastCubicControl_ ? 2 * origin - *lastCubicControl_ : origin;
                add(SVGPath::Cubic{c1, c2, end});
                cubicControl = c2;
                break;
            }
            case 'Q': {
                const Point q = pair(relative, origin);
                const Point end = pair(relative, origin);
                addQuadratic(origin, q, end);
                quadControl = q;
                break;
            }
            case 'T': {
                const Point end = pair(relative, origin);
                const Point q = lastQuadControl_ ? 2 * origin - *lastQuadControl_ : origin;
                addQuadratic(origin, q, end);
                quadControl = q;
                break;
            }
            case 'A': {
                const double rx = scanner_.number();
                const double ry = scanner_.number();
                const double rotation = scanner_.number();
                const bool largeArc = scanner_.flag();
                const bool sweep = scanner_.flag();
                const Point end = pair(relative, origin);
                for (auto& segment : SVGPath::arc(origin, end, {rx, ry}, rotation, largeArc, sweep)) add(segment);
                current_ = end;
                break;
            }
            case 'Z':
                close();
                break;
        }
        lastCubicControl_ = cubicControl;
        lastQuadControl_ = quadControl;
    }

    void addQuadratic(Point from, Point q, Point end) {
        add(SVGPath::Cubic{from + (2.0 / 3) * (q - from), end + (2.0 / 3) * (q - end), end});
    }

    void add(const SVGPath::Segment& segment) {
        if (++segmentCount_ > SVGPath::maxSegments)
            refusePath("The path has more than 100000 segments: draw it in several calls");
        if (path_.subpaths.back().closed) path_.subpaths.push_back({path_.subpaths.back().start, {}, false});
        path_.subpaths.back().segments.push_back(segment);
        current_ = std::visit([](const auto& s) { return s.end; }, segment);
    }

    void close() {
        auto& last = path_.subpaths.back();
        if (!last.closed && current_ != last.start) add(SVGPath::Line{last.start});
        auto& closing = path_.subpaths.back();
        closing.closed = true;
        current_ = closing.start;
    }

    PathScanner scanner_;
    SVGPath path_;
    std::optional<char> command_;
    Point current_;
    std::optional<Point> lastCubicControl_;
    std::optional<Point> lastQuadControl_;
    std::size_t segmentCount_ = 0;
};

Point bezier(Point p0, Point p1, Point p2, Point p3, double t) {
    const double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

// The subpath's polyline, its cubics given at most `budget` points in all
// beyond their least two each.
std::vector<Point> polylineWithin(const SVGPath::Subpath& subpath, std::size_t& budget) {
    std::vector<Point> points{subpath.start};
    for (const auto& segment : subpath.segments) {
        if (const auto* line = std::get_if<SVGPath::Line>(&segment)) {
            points.push_back(line->end);
            continue;
        }
        const auto& cubic = std::get<SVGPath::Cubic>(segment);
        const Point p0 = points.back();
        const double polygon = pointDistance(p0, cubic.control1) + pointDistance(cubic.control1, cubic.control2) +
                               pointDistance(cubic.control2, cubic.end);
        // A polygon too long to measure gets the least number of points.
        const double wanted = std::isfinite(polygon) ? std::ceil(polygon) : 2;
        const double allowed = static_cast<double>(std::max<std::size_t>(2, std::min<std::size_t>(4096, budget)));
        const auto n = static_cast<std::size_t>(std::clamp(wanted, 2.0, allowed));
        budget -= std::min(budget, n);
        for (std::size_t j = 1; j <= n; ++j)
            points.push_back(bezier(p0, cubic.control1, cubic.control2, cubic.end, static_cast<double>(j) / n));
    }
    return points;
}

std::vector<Point> ends(const std::vector<Point>& polyline) {
    if (polyline.size() < 2) return polyline;
    return {polyline.front(), polyline.back()};
}

}  // namespace

SVGPath SVGPath::parse(std::string_view text) {
    if (text.size() > maxTextBytes) refusePath("The path is longer than 1000000 bytes: draw it in several calls");
    return PathReader(text).read();
}

std::vector<SVGPath::Segment> SVGPath::arc(Point from, Point to, Point radii, double rotation, bool largeArc,
                                           bool sweep) {
    if (from == to) return {};
    if (radii.x == 0 || radii.y == 0) return {Line{to}};
    const double phi = rotation * std::numbers::pi / 180;
    const double cosPhi = std::cos(phi);
    const double sinPhi = std::sin(phi);
    const double hx = (from.x - to.x) / 2;
    const double hy = (from.y - to.y) / 2;
    const double x1 = cosPhi * hx + sinPhi * hy;
    const double y1 = -sinPhi * hx + cosPhi * hy;
    double rx = std::fabs(radii.x);
    double ry = std::fabs(radii.y);
    // Radii too small to reach the end grow by √Λ until they do; written
    // without Λ itself, which overflows for radii far below the distance.
    const double lambda = (x1 / rx) * (x1 / rx) + (y1 / ry) * (y1 / ry);
    if (lambda > 1) {
        const double ratio = rx / ry;
        rx = std::hypot(x1, y1 * ratio);
        ry = std::hypot(x1 / ratio, y1);
    }
    const double rx2 = rx * rx;
    const double ry2 = ry * ry;
    const double denominator = rx2 * y1 * y1 + ry2 * x1 * x1;
    double coef = std::sqrt(std::max(0.0, (rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1) / denominator));
    if (largeArc == sweep) coef = -coef;
    const double cxp = coef * rx * y1 / ry;
    const double cyp = -coef * ry * x1 / rx;
    const Point centre{cosPhi * cxp - sinPhi * cyp + (from.x + to.x) / 2,
                       sinPhi * cxp + cosPhi * cyp + (from.y + to.y) / 2};

    const Point u{(x1 - cxp) / rx, (y1 - cyp) / ry};
    const Point v{(-x1 - cxp) / rx, (-y1 - cyp) / ry};
    const double theta1 = std::atan2(u.y, u.x);
    double delta = std::atan2(u.x * v.y - u.y * v.x, u.x * v.x + u.y * v.y);
    if (sweep && delta < 0) delta += 2 * std::numbers::pi;
    if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;

    const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / n;
    const double k = 4.0 / 3 * std::tan(step / 4);
    const auto at = [&](double theta) {
        return Point{centre.x + rx * cosPhi * std::cos(theta) - ry * sinPhi * std::sin(theta),
                     centre.y + rx * sinPhi * std::cos(theta) + ry * cosPhi * std::sin(theta)};
    };
    const auto derivative = [&](double theta) {
        return Point{-rx * cosPhi * std::sin(theta) - ry * sinPhi * std::cos(theta),
                     -rx * sinPhi * std::sin(theta) + ry * cosPhi * std::cos(theta)};
    };
    std::vector<Segment> pieces;
    for (int i = 0; i < n; ++i) {
        const double a = theta1 + i * step;
        const double b = a + step;
        const Point end = i == n - 1 ? to : at(b);
        pieces.push_back(Cubic{at(a) + k * derivative(a), end - k * derivative(b), end});
    }
    // An ellipse too thin to work out in doubles draws as a straight line,
    // as one with a radius of 0 does.
    const bool computable = std::all_of(pieces.begin(), pieces.end(), [](const Segment& piece) {
        const auto& c = std::get<Cubic>(piece);
        return std::isfinite(c.control1.x) && std::isfinite(c.control1.y) && std::isfinite(c.control2.x) &&
               std::isfinite(c.control2.y);
    });
    if (!computable) return {Line{to}};
    return pieces;
}

AffineTransform SVGPath::fit(const Rect& viewBox, const Rect& frame) {
    const double s = std::min(frame.size.height / viewBox.size.height, frame.size.width / viewBox.size.width);
    return {s,
            0,
            0,
            s,
            frame.origin.x + (frame.size.width - viewBox.size.width * s) / 2 - viewBox.origin.x * s,
            frame.origin.y + (frame.size.height - viewBox.size.height * s) / 2 - viewBox.origin.y * s};
}

SVGPath SVGPath::applying(const AffineTransform& transform) const {
    SVGPath mapped = *this;
    for (auto& subpath : mapped.subpaths) {
        subpath.start = transform.apply(subpath.start);
        for (auto& segment : subpath.segments) {
            if (auto* line = std::get_if<Line>(&segment)) {
                line->end = transform.apply(line->end);
            } else {
                auto& cubic = std::get<Cubic>(segment);
                cubic = {transform.apply(cubic.control1), transform.apply(cubic.control2), transform.apply(cubic.end)};
            }
        }
    }
    return mapped;
}

std::vector<Point> SVGPath::Subpath::polyline() const {
    std::size_t budget = maxPolylinePoints;
    return polylineWithin(*this, budget);
}

double SVGPath::length(const std::vector<Point>& points) {
    double total = 0;
    for (std::size_t i = 1; i < points.size(); ++i) total += pointDistance(points[i - 1], points[i]);
    return total;
}

std::vector<Point> SVGPath::resampled(const std::vector<Point>& polyline, double spacing) {
    if (polyline.size() < 2) return polyline;
    const double total = length(polyline);
    if (!std::isfinite(total)) return ends(polyline);
    // Never more than maxSamples points, whatever the spacing asked.
    spacing = std::max({spacing, total / static_cast<double>(maxSamples), std::numeric_limits<double>::min()});

    std::vector<Point> out{polyline.front()};
    double needed = spacing;  // distance still to travel to the next point
    for (std::size_t i = 1; i < polyline.size(); ++i) {
        const Point a = polyline[i - 1];
        const Point b = polyline[i];
        const double piece = pointDistance(a, b);
        if (piece == 0) continue;
        double travelled = 0;
        while (piece - travelled >= needed) {
            travelled += needed;
            out.push_back(a + (travelled / piece) * (b - a));
            needed = spacing;
        }
        needed -= piece - travelled;
    }
    if (out.size() == 1 || !(pointDistance(out.back(), polyline.back()) <= spacing / 100)) out.push_back(polyline.back());
    return out;
}

std::vector<std::vector<Point>> SVGPath::strokes(double spacing) const {
    std::vector<std::vector<Point>> polylines;
    polylines.reserve(subpaths.size());
    std::size_t budget = maxPolylinePoints;
    double total = 0;
    for (const auto& subpath : subpaths) {
        polylines.push_back(polylineWithin(subpath, budget));
        total += length(polylines.back());
    }
    std::vector<std::vector<Point>> out;
    out.reserve(polylines.size());
    if (!std::isfinite(total)) {
        for (const auto& polyline : polylines) out.push_back(ends(polyline));
        return out;
    }
    // The whole path within maxSamples points.
    spacing = std::max(spacing, total / static_cast<double>(maxSamples));
    for (const auto& polyline : polylines) out.push_back(resampled(polyline, spacing));
    return out;
}

}  // namespace tolvane
