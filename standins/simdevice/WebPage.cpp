/*
 * Models a small fixed web page and measures it without a browser. The elements form a flat list
 * in document order, each naming its parent by index, so ancestor tests walk upward and stop at
 * -1. readMeasurementRequest() lifts a selector, the wanted properties and a limit out of the
 * measurement script's text; measure() then parses the selector, matches elements and builds the
 * JSON report from their stored boxes and styles. Bad selectors come back as data in that report,
 * and a script that doesn't fit the expected layout gives no request at all.
 */
#include "simdevice/WebPage.h"

#include <cctype>
#include <cmath>
#include <map>
#include <stdexcept>

#include "foundation/Json.h"

namespace tolvane::simdevice {

namespace {

using json = nlohmann::json;

// One compound selector: a tag (empty or "*" for any), ids and classes.
struct PageCompound {
    std::string tag;
    std::vector<std::string> ids;
    std::vector<std::string> classes;
};
// Compounds from left to right; combinators[i] joins compound i and i + 1
// (' ' descendant, '>' child).
struct PageComplex {
    // Never empty after parsing, and one longer than combinators: "ul > li.size" gives two
    // compounds and the single combinator '>'.
    std::vector<PageCompound> compounds;
    std::vector<char> combinators;
};

struct PageSelectorError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bytes from 0x80 up are accepted, so UTF-8 names pass byte by byte. The cast matters where char
// is signed, as such bytes would compare as negative.
bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

class PageSelectorParser {
public:
    // Keeps a reference, so the text must outlive the parser.
    explicit PageSelectorParser(const std::string& text) : text_(text) {}

    // Each turn reads one complex selector. After a comma another must follow: "ul," leaves
    // nothing for compound() to read and fails.
    std::vector<PageComplex> parse() {
        std::vector<PageComplex> list;
        for (;;) {
            list.push_back(complex());
            skipBlanks();
            if (at_ == text_.size()) return list;
            if (text_[at_] != ',') fail();
            ++at_;
        }
    }

private:
    [[noreturn]] void fail() { throw PageSelectorError("'" + text_ + "' is not a valid selector."); }
    void skipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n')) ++at_;
    }
    std::string name() {
        const auto start = at_;
        while (at_ < text_.size() && isNameCharacter(text_[at_])) ++at_;
        // A name can't be empty or start with a digit: ".x2" is read, ".2x" fails.
        if (at_ == start || (text_[start] >= '0' && text_[start] <= '9')) fail();
        return text_.substr(start, at_ - start);
    }
    // Reads the optional tag first, then ids and classes in any order: "button#buy.primary" gives
    // tag button, id buy and class primary. Finding none of the three is an error, which also
    // catches a leading or doubled '>'.
    PageCompound compound() {
        PageCompound c;
        if (at_ < text_.size() && text_[at_] == '*') {
            c.tag = "*";
            ++at_;
        } else if (at_ < text_.size() && isNameCharacter(text_[at_])) {
            c.tag = name();
            // Only the tag is lowered; ids and classes stay case-sensitive.
            for (auto& ch : c.tag) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        while (at_ < text_.size() && (text_[at_] == '#' || text_[at_] == '.')) {
            const char kind = text_[at_++];
            (kind == '#' ? c.ids : c.classes).push_back(name());
        }
        if (c.tag.empty() && c.ids.empty() && c.classes.empty()) fail();
        return c;
    }
    PageComplex complex() {
        PageComplex result;
        skipBlanks();
        result.compounds.push_back(compound());
        for (;;) {
            // Remembers where the compound ended, since only blanks skipped after it can mean a
            // descendant: "ul li" moves on and gives ' ', while "li:first" stops at ':' without
            // moving and fails.
            const auto before = at_;
            skipBlanks();
            if (at_ == text_.size() || text_[at_] == ',') return result;
            char combinator = ' ';
            if (text_[at_] == '>') {
                combinator = '>';
                ++at_;
                skipBlanks();
            } else if (at_ == before) {
                fail();  // something this page can't read right after a compound
            }
            result.combinators.push_back(combinator);
            result.compounds.push_back(compound());
        }
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    // The added blank flushes the last word, so no separate step is needed after the loop.
    for (char c : text + " ") {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

std::string squeezed(const std::string& text) {
    std::string out;
    for (const auto& word : words(text)) out += (out.empty() ? "" : " ") + word;
    return out;
}

bool matchesCompound(const PageElement& element, const PageCompound& compound) {
    if (!compound.tag.empty() && compound.tag != "*" && compound.tag != element.tag) return false;
    for (const auto& id : compound.ids)
        if (id != element.id) return false;
    // Split into whole words, so ".size" doesn't match a class such as "sizes".
    const auto classes = words(element.classAttribute);
    for (const auto& wanted : compound.classes) {
        bool found = false;
        for (const auto& c : classes) found = found || c == wanted;
        if (!found) return false;
    }
    return true;
}

// Whether the element matches compounds [0, last] with compound `last` on
// the element itself.
bool matchesFrom(const std::vector<PageElement>& elements, std::size_t index, const PageComplex& complex,
                 std::size_t last) {
    if (!matchesCompound(elements[index], complex.compounds[last])) return false;
    if (last == 0) return true;
    const char combinator = complex.combinators[last - 1];
    // Goes right to left. For ' ' each ancestor is tried in turn: in "body li" the list is passed
    // over and body matches. For '>' only the parent is tried, so "body > li" fails at the list.
    for (int up = elements[index].parent; up >= 0; up = elements[static_cast<std::size_t>(up)].parent) {
        if (matchesFrom(elements, static_cast<std::size_t>(up), complex, last - 1)) return true;
        if (combinator == '>') return false;
    }
    return false;
}

double hundredths(double v) { return std::round(v * 100) / 100; }

// Writes whole values as JSON integers, 390 and not 390.0, and leaves 16.5 alone. The 1e15 bound
// keeps the cast within range and exact.
json number(double v) {
    if (std::round(v) == v && std::fabs(v) < 1e15) return static_cast<std::int64_t>(v);
    return v;
}

// The end of the JSON value that starts at `at` (a string or an array of
// strings), or npos.
std::size_t jsonValueEnd(const std::string& text, std::size_t at) {
    // Counts open arrays; brackets inside strings don't count. For a text starting "li", with its
    // quotes, the result is at + 4, just past the closing quote.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Steps over the escaped character, so an escaped quote inside a string doesn't end
            // it.
            if (c == '\\') ++i;
            else if (c == '"') {
                inString = false;
                if (depth == 0) return i + 1;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (--depth == 0) return i + 1;
        } else if (depth == 0) {
            return std::string::npos;
        }
    }
    return std::string::npos;
}

}  // namespace

WebPage WebPage::sample() {
    WebPage page;
    page.title = "Sheet Demo";
    page.url = "https://shop.example.test/sheet?tab=sizes#top";
    // Gives the new element's index, which its children pass as their parent; so a parent must be
    // added before its children, and text() relies on that order.
    auto add = [&page](PageElement element) {
        page.elements.push_back(std::move(element));
        return static_cast<int>(page.elements.size() - 1);
    };
    const int html = add({"html", "", "", "", -1, 0, 0, 390, 1400, {}, {}, 390, 1400});
    const int body = add({"body", "", "", "", html, 0, 0, 390, 1400, {}, {{"margin", "0px"}}, 390, 1400});
    const int header = add({"header", "top", "sheet-header sticky", "", body, 0, 0, 390, 64,
                            {{"position", "sticky"}, {"top", "0px"}},
                            {{"position", "sticky"}, {"padding", "12px 16px"}, {"box-sizing", "border-box"}},
                            390, 64});
    add({"h1", "", "title", "Choose a size", header, 16, 12, 358, 40, {}, {{"font-size", "28px"}, {"line-height", "40px"}},
         358, 40});
    // The boxes stack: the list starts at 64, under the 64 high header, and its three 48 high rows
    // sit at 64, 112 and 160 and fill its 144.
    const int sizes = add({"ul", "", "sizes", "", body, 0, 64, 390, 144, {}, {{"padding", "0px 16px"}}, 390, 144});
    add({"li", "", "size  selected", "Small", sizes, 16, 64, 358, 48, {}, {{"display", "list-item"}}, 358, 48});
    add({"li", "", "size", "Medium", sizes, 16, 112, 358, 48, {}, {{"display", "list-item"}}, 358, 48});
    add({"li", "", "size", "Large", sizes, 16, 160, 358, 48, {}, {{"display", "list-item"}}, 358, 48});
    const int footer = add({"div", "", "sheet-footer", "", body, 0, 780, 390, 64, {{"padding", "10px !important"}},
                            {{"position", "fixed"}, {"padding", "10px"}}, 390, 64});
    add({"button", "buy", "primary", "Add to bag", footer, 16, 790, 358, 44, {},
         {{"display", "inline-block"}, {"font-size", "17px"}, {"border-width", "1px"}}, 358, 44});
    add({"p", "", "hint", "Sizes run small", body, 0, 0, 0, 0, {}, {{"display", "none"}}, 0, 0});
    return page;
}

// Gives indexes in document order, each once: "li, .size" matches every list row twice over, but
// the break keeps one entry.
std::vector<std::size_t> WebPage::select(const std::string& selector) const {
    std::vector<PageComplex> list;
    try {
        list = PageSelectorParser(selector).parse();
    } catch (const PageSelectorError& error) {
        // PageSelectorError is private to this file, so callers get a standard exception with the
        // same message.
        throw std::invalid_argument(error.what());
    }
    std::vector<std::size_t> matched;
    for (std::size_t i = 0; i < elements.size(); ++i)
        for (const auto& complex : list)
            if (matchesFrom(elements, i, complex, complex.compounds.size() - 1)) {
                matched.push_back(i);
                break;
            }
    return matched;
}

// The element's own styles win; then come display by tag, the size from the stored box, the
// defaults, and an empty string for a property not known here. So the rows give "list-item" and
// not the "block" their tag would get.
std::string WebPage::computedStyle(std::size_t index, const std::string& property) const {
    const auto& element = elements[index];
    for (const auto& [name, value] : element.styles)
        if (name == property) return value;
    const auto px = [](double v) { return formatDouble(v) + "px"; };
    const bool inlineTag = element.tag == "button" || element.tag == "span" || element.tag == "a";
    static const std::map<std::string, std::string> defaults{
        {"position", "static"},   {"box-sizing", "content-box"}, {"min-height", "0px"},
        {"max-height", "none"},   {"padding", "0px"},            {"margin", "0px"},
        {"border-width", "0px"},  {"overflow", "visible"},       {"font-size", "16px"},
        {"line-height", "normal"}, {"transform", "none"},        {"visibility", "visible"},
        {"color", "rgb(0, 0, 0)"}, {"background-color", "rgba(0, 0, 0, 0)"}, {"opacity", "1"},
        {"top", "auto"},          {"left", "auto"},              {"z-index", "auto"},
        {"gap", "normal"},        {"font-weight", "400"},        {"text-align", "start"}};
    if (property == "display") return inlineTag ? "inline" : "block";
    if (property == "width") return px(element.width);
    if (property == "height") return px(element.height);
    if (const auto found = defaults.find(property); found != defaults.end()) return found->second;
    return "";
}

// Descendants come later in the list than their ancestor, so the scan starts after index and keeps
// elements whose parent chain reaches it. For the list this gives " Small Medium Large"; the
// leading blank goes when measure() squeezes it.
std::string WebPage::text(std::size_t index) const {
    std::string all = elements[index].ownText;
    for (std::size_t i = index + 1; i < elements.size(); ++i) {
        bool inside = false;
        for (int up = elements[i].parent; up >= 0 && !inside; up = elements[static_cast<std::size_t>(up)].parent)
            inside = static_cast<std::size_t>(up) == index;
        if (inside && !elements[i].ownText.empty()) all += " " + elements[i].ownText;
    }
    return all;
}

json WebPage::measure(const std::string& selector, const std::vector<std::string>& wanted, std::int64_t limit) const {
    std::vector<std::size_t> nodes;
    try {
        nodes = select(selector);
    } catch (const std::invalid_argument& error) {
        // Returned, not thrown, so the caller sends it as an ordinary value.
        return {{"invalidSelector", error.what()}};
    }
    json viewport{{"width", number(viewportWidth)},
                  {"height", number(viewportHeight)},
                  {"scrollX", number(hundredths(scrollX))},
                  {"scrollY", number(hundredths(scrollY))},
                  {"devicePixelRatio", number(devicePixelRatio)}};
    json measured = json::array();
    // The limit cuts the elements but not the count: "li" with limit 2 reports count 3 and two
    // elements.
    for (std::size_t n = 0; n < nodes.size() && static_cast<std::int64_t>(n) < limit; ++n) {
        const auto& e = elements[nodes[n]];
        json computed = json::object();
        for (const auto& p : wanted) computed[p] = computedStyle(nodes[n], p);
        json inlineStyle = json::object();
        for (const auto& [name, value] : e.inlineStyle) inlineStyle[name] = value;
        json element{{"tag", e.tag}};
        if (!e.id.empty()) element["id"] = e.id;
        if (auto classes = squeezed(e.classAttribute); !classes.empty()) element["classes"] = classes;
        auto words = squeezed(text(nodes[n]));
        if (words.size() > 80) words = words.substr(0, 80) + "\u2026";
        if (!words.empty()) element["text"] = words;
        // Positions are stored from the page's top left and reported relative to the viewport: y
        // 112 with scrollY 100 gives 12.
        element["rect"] = {{"x", number(hundredths(e.x - scrollX))},
                           {"y", number(hundredths(e.y - scrollY))},
                           {"width", number(hundredths(e.width))},
                           {"height", number(hundredths(e.height))}};
        element["inline"] = inlineStyle;
        element["computed"] = computed;
        element["scroll"] = {{"width", number(e.scrollWidth)}, {"height", number(e.scrollHeight)}, {"top", 0}, {"left", 0}};
        element["client"] = {{"width", number(e.width)}, {"height", number(e.height)}};
        element["offset"] = {{"width", number(e.width)}, {"height", number(e.height)}};
        element["visible"] = e.width > 0 && e.height > 0 && computedStyle(nodes[n], "visibility") != "hidden" &&
                             computedStyle(nodes[n], "display") != "none";
        measured.push_back(std::move(element));
    }
    return {{"count", nodes.size()}, {"title", title}, {"url", url}, {"viewport", viewport}, {"elements", measured}};
}

// The script is never run; its text must open exactly as expected and hold the telltale calls, and
// then its three literals are read in order. For selector "li", wanted ["width"] and limit 20 the
// request holds those values.
std::optional<MeasurementRequest> readMeasurementRequest(const std::string& expression) {
    static const std::string opening = "(() => {\n  const selector = ";
    if (!expression.starts_with(opening)) return std::nullopt;
    // What makes it the measurement and not some other script.
    for (const char* part : {"document.querySelectorAll(selector)", "getComputedStyle(node)",
                             "getBoundingClientRect()", "return { count: nodes.length"})
        if (expression.find(part) == std::string::npos) return std::nullopt;
    MeasurementRequest request;
    auto at = opening.size();
    const auto selectorEnd = jsonValueEnd(expression, at);
    if (selectorEnd == std::string::npos) return std::nullopt;
    const auto selector = readJson(std::string_view(expression).substr(at, selectorEnd - at));
    // jsonValueEnd() accepts arrays too, so the type has to be checked after parsing.
    if (!selector.is_string()) return std::nullopt;
    request.selector = selector.get<std::string>();
    static const std::string wantedLabel = ", wanted = ";
    if (expression.compare(selectorEnd, wantedLabel.size(), wantedLabel) != 0) return std::nullopt;
    at = selectorEnd + wantedLabel.size();
    const auto wantedEnd = jsonValueEnd(expression, at);
    if (wantedEnd == std::string::npos) return std::nullopt;
    const auto wanted = readJson(std::string_view(expression).substr(at, wantedEnd - at));
    if (!wanted.is_array()) return std::nullopt;
    for (const auto& name : wanted)
        if (name.is_string()) request.wanted.push_back(name.get<std::string>());
    static const std::string limitLabel = ", limit = ";
    if (expression.compare(wantedEnd, limitLabel.size(), limitLabel) != 0) return std::nullopt;
    at = wantedEnd + limitLabel.size();
    std::size_t end = at;
    while (end < expression.size() && std::isdigit(static_cast<unsigned char>(expression[end]))) ++end;
    // One to six digits are allowed, so 999999 passes and 1000000 doesn't, and stoll() can't
    // overflow.
    if (end == at || end - at > 6) return std::nullopt;
    request.limit = std::stoll(expression.substr(at, end - at));
    return request;
}

}  // namespace tolvane::simdevice
