#pragma once
// The web page the virtual device shows in its browser: a small document of
// elements with their boxes, styles and texts, what CSS selectors match in
// it, and the answer its measurement script gives. There is no JavaScript
// engine: the page recognises the element measurement script by its form,
// reads the selector, the wanted styles and the limit out of it, and
// answers from the document as a browser would.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::simdevice {

struct PageElement {
    std::string tag;
    std::string id;
    std::string classAttribute;
    std::string ownText;
    int parent = -1;  // index in the page's elements, -1 for the root
    // The box in document CSS pixels.
    double x = 0, y = 0, width = 0, height = 0;
    // As the style attribute declares them, in order; values may end in
    // " !important".
    std::vector<std::pair<std::string, std::string>> inlineStyle;
    // Computed styles that differ from the page's defaults.
    std::vector<std::pair<std::string, std::string>> styles;
    double scrollWidth = 0, scrollHeight = 0;
};

class WebPage {
public:
    // The page the virtual device's browser shows.
    static WebPage sample();

    std::string title;
    std::string url;
    double viewportWidth = 390, viewportHeight = 844, scrollX = 0, scrollY = 0, devicePixelRatio = 3;
    std::vector<PageElement> elements;  // in document order

    // The elements the selector list matches, in document order; a
    // selector this page can't read fails with the browser's complaint
    // ("'<selector>' is not a valid selector.").
    std::vector<std::size_t> select(const std::string& selector) const;
    // The computed value of a CSS property; empty for a property it doesn't
    // know.
    std::string computedStyle(std::size_t element, const std::string& property) const;
    // The element's text as innerText gives it: its own and its
    // descendants', in document order.
    std::string text(std::size_t element) const;

    // The answer of the measurement script for this page.
    nlohmann::json measure(const std::string& selector, const std::vector<std::string>& wanted,
                           std::int64_t limit) const;
};

// The selector, wanted styles and limit of an element measurement script;
// nothing for any other expression.
struct MeasurementRequest {
    std::string selector;
    std::vector<std::string> wanted;
    std::int64_t limit = 0;
};
std::optional<MeasurementRequest> readMeasurementRequest(const std::string& expression);

}  // namespace tolvane::simdevice
