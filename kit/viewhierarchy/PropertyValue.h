#pragma once
// The values of a view's inspected properties: what the inspector lists in
// its sections, typed so that numbers, rectangles, colours and fonts read
// alike everywhere they are shown.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/Geometry.h"
#include "foundation/Hashing.h"

namespace tolvane {

struct EdgeInsets {
    double top = 0;  // points
    double left = 0;
    double bottom = 0;
    double right = 0;

    bool operator==(const EdgeInsets&) const = default;
    std::size_t hashValue() const { return hashFields(top, left, bottom, right); }
};

struct ColorValue {
    std::optional<std::string> name;  // a named colour, such as a system colour
    double red = 0;                    // each nominally 0 to 1
    double green = 0;
    double blue = 0;
    double alpha = 1;

    bool operator==(const ColorValue&) const = default;
    std::size_t hashValue() const { return hashFields(name, red, green, blue, alpha); }

    // "#RRGGBB", with "AA" after it when the colour is not opaque.
    std::string hex() const;
    // "systemRed (#FF3B30)", "#FFFFFF80 50%".
    std::string description() const;
};

struct FontValue {
    std::string name;
    std::optional<std::string> family;
    std::optional<double> pointSize;

    bool operator==(const FontValue&) const = default;
    std::size_t hashValue() const { return hashFields(name, family, pointSize); }

    // "Helvetica-Bold 17 pt"; the family isn't shown.
    std::string description() const;
};

class PropertyValue {
public:
    struct Object {
        std::string className;
        std::string address;
        bool operator==(const Object&) const = default;
    };
    struct Enumeration {
        std::string name;
        std::int64_t value = 0;
        bool operator==(const Enumeration&) const = default;
    };
    struct Image {
        std::int64_t width = 0;  // pixels
        std::int64_t height = 0;
        bool operator==(const Image&) const = default;
    };

    // One alternative per case; `std::monostate` is none.
    using Storage = std::variant<std::monostate, std::string, double, std::int64_t, bool, Point, Size, Rect, EdgeInsets,
                                 ColorValue, FontValue, Object, Enumeration, Image, std::vector<double>>;

    PropertyValue() = default;  // none

    static PropertyValue none() { return {}; }
    static PropertyValue text(std::string value) { return PropertyValue(Storage(std::move(value))); }
    static PropertyValue number(double value) { return PropertyValue(Storage(value)); }
    static PropertyValue integer(std::int64_t value) { return PropertyValue(Storage(value)); }
    static PropertyValue boolean(bool value) { return PropertyValue(Storage(value)); }
    static PropertyValue point(Point value) { return PropertyValue(Storage(value)); }
    static PropertyValue size(Size value) { return PropertyValue(Storage(value)); }
    static PropertyValue rect(Rect value) { return PropertyValue(Storage(value)); }
    static PropertyValue insets(EdgeInsets value) { return PropertyValue(Storage(value)); }
    static PropertyValue color(ColorValue value) { return PropertyValue(Storage(std::move(value))); }
    static PropertyValue font(FontValue value) { return PropertyValue(Storage(std::move(value))); }
    static PropertyValue object(std::string className, std::string address) {
        return PropertyValue(Storage(Object{std::move(className), std::move(address)}));
    }
    static PropertyValue enumeration(std::string name, std::int64_t value) {
        return PropertyValue(Storage(Enumeration{std::move(name), value}));
    }
    static PropertyValue image(std::int64_t width, std::int64_t height) {
        return PropertyValue(Storage(Image{width, height}));
    }
    static PropertyValue numbers(std::vector<double> values) { return PropertyValue(Storage(std::move(values))); }

    const Storage& storage() const { return storage_; }
    // The payload when the value is of that case; null otherwise.
    template <class T>
    const T* get() const {
        return std::get_if<T>(&storage_);
    }
    bool isNone() const { return std::holds_alternative<std::monostate>(storage_); }

    // The value as the inspector and agents read it.
    std::string display() const;
    // The one number format of inspector and agent texts: at most two
    // decimals, no trailing zeros, "nan", "∞" and "-∞".
    static std::string format(double number);

    bool operator==(const PropertyValue&) const = default;

private:
    explicit PropertyValue(Storage storage) : storage_(std::move(storage)) {}
    Storage storage_;
};

struct Property {
    std::string name;  // the key as the app names it
    PropertyValue value;

    // The key as a title: "backgroundColor" reads "Background Color".
    std::string title() const;

    bool operator==(const Property&) const = default;
};

struct PropertySection {
    std::string title;
    std::vector<Property> properties;

    bool operator==(const PropertySection&) const = default;
};

}  // namespace tolvane
