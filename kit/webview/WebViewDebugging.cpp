#include "webview/WebViewDebugging.h"

#include <cmath>
#include <exception>

#include "devicedata/DeviceFiles.h"
#include "devices/DeviceRecord.h"
#include "foundation/Json.h"
#include "foundation/JsonMembers.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"

namespace tolvane::WebViewInspection {

namespace {

// Everything after the constants: one arrow function called at once, so the
// whole script is an expression whose value is the answer.
constexpr const char* measurementBody = R"JS(;
  if (typeof document === "undefined") return { notAPage: true };
  const round = (v) => Math.round(v * 100) / 100;
  let nodes;
  try {
    nodes = document.querySelectorAll(selector);
  } catch (e) {
    return { invalidSelector: String(e && e.message ? e.message : e) };
  }
  const viewport = { width: innerWidth, height: innerHeight, scrollX: round(scrollX), scrollY: round(scrollY),
                     devicePixelRatio: devicePixelRatio };
  if (window.visualViewport && window.visualViewport.scale !== 1) viewport.zoom = round(window.visualViewport.scale);
  const squeeze = (t) => String(t).trim().replace(/\s+/g, " ");
  const elements = [];
  for (let i = 0; i < nodes.length && i < limit; i++) {
    const node = nodes[i], r = node.getBoundingClientRect(), cs = getComputedStyle(node);
    const computed = {};
    for (const p of wanted) computed[p] = cs.getPropertyValue(p);
    const inline = {};
    const style = node.style;
    if (style) {
      for (let j = 0; j < style.length; j++) {
        const name = style[j];
        inline[name] = style.getPropertyValue(name) + (style.getPropertyPriority(name) ? " !important" : "");
      }
    }
    const element = { tag: node.tagName.toLowerCase() };
    if (node.id) element.id = node.id;
    const classes = squeeze(node.getAttribute("class") || "");
    if (classes) element.classes = classes;
    let text = squeeze(node.innerText || node.textContent || "");
    if (text.length > 80) text = text.slice(0, 80) + "\u2026";
    if (text) element.text = text;
    element.rect = { x: round(r.x), y: round(r.y), width: round(r.width), height: round(r.height) };
    element.inline = inline;
    element.computed = computed;
    element.scroll = { width: node.scrollWidth, height: node.scrollHeight, top: round(node.scrollTop),
                       left: round(node.scrollLeft) };
    element.client = { width: node.clientWidth, height: node.clientHeight };
    if ("offsetWidth" in node) element.offset = { width: node.offsetWidth, height: node.offsetHeight };
    element.visible = r.width > 0 && r.height > 0 && cs.visibility !== "hidden" && cs.display !== "none";
    elements.push(element);
  }
  return { count: nodes.length, title: document.title, url: location.href, viewport, elements };
})())JS";

bool isUpperCase(char32_t c) {
    const auto letter = text::fromUTF32(std::u32string(1, c));
    if (text::uppercased(letter) != letter) return false;
    return text::lowercased(letter) != letter;  // cased: it has a lower-case form
}

std::string appLabel(const WebViewTarget& target) {
    if (target.appName && (!target.bundleID || *target.bundleID == *target.appName)) return *target.appName;
    if (target.appName) return *target.appName + " (" + *target.bundleID + ")";
    if (target.bundleID) return *target.bundleID;
    return target.appID;
}

}  // namespace

std::string measurementScript(const std::string& selector, const std::vector<std::string>& properties,
                              std::int64_t limit) {
    return "(() => {\n  const selector = " + jsonLiteral(selector) + ", wanted = " + jsonLiteral(properties) +
           ", limit = " + std::to_string(limit) + measurementBody;
}

std::string jsonLiteral(const nlohmann::json& value) {
    try {
        return writeJson(value, {.escapeSlashes = false, .wholeDoublesWithFraction = false});
    } catch (const std::exception&) {
        return "null";
    }
}

std::string cssPropertyName(std::string_view name) {
    if (name.starts_with("--")) return std::string(name);
    const auto characters = text::toUTF32(name);
    bool anyUpper = false;
    for (char32_t c : characters) anyUpper = anyUpper || isUpperCase(c);
    if (!anyUpper) return std::string(name);
    std::string result;
    const auto lower = text::lowercased(name);
    for (std::string_view prefix : {"webkit", "moz", "ms", "o"}) {
        if (!lower.starts_with(prefix)) continue;
        // The prefixes are ASCII, so their length counts characters too.
        if (prefix.size() < characters.size() && isUpperCase(characters[prefix.size()])) {
            result = "-";
            break;
        }
    }
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto one = text::fromUTF32(std::u32string(1, characters[i]));
        if (isUpperCase(characters[i]) && i > 0) result += "-";
        result += text::lowercased(one);
    }
    return result;
}

std::string prettyJSON(const nlohmann::json& value) {
    try {
        return writeJson(value,
                         {.sortedKeys = true, .pretty = true, .escapeSlashes = false, .wholeDoublesWithFraction = false});
    } catch (const std::exception&) {
        return "";
    }
}

std::optional<Measurement> Measurement::fromScriptValue(const std::optional<nlohmann::json>& value) {
    if (!value || !value->is_object()) return std::nullopt;
    if (value->contains("notAPage")) return std::nullopt;
    Measurement m;
    if (const auto* invalid = jsonmember::find(*value, "invalidSelector"); invalid && invalid->is_string())
        m.invalidSelector = invalid->get<std::string>();
    if (const auto* count = jsonmember::find(*value, "count"); count && count->is_number()) {
        if (count->is_number_float()) {
            const double v = count->get<double>();
            m.count = std::isfinite(v) && std::fabs(v) < 9.2e18 ? static_cast<std::int64_t>(v) : 0;
        } else {
            m.count = count->get<std::int64_t>();
        }
    }
    if (const auto* title = jsonmember::find(*value, "title");
        title && title->is_string() && !title->get<std::string>().empty())
        m.title = title->get<std::string>();
    if (const auto* url = jsonmember::find(*value, "url"); url && url->is_string())
        m.url = url->get<std::string>();
    if (const auto* viewport = jsonmember::find(*value, "viewport"); viewport && viewport->is_object())
        m.viewport = *viewport;
    if (const auto* elements = jsonmember::find(*value, "elements"); elements && elements->is_array()) {
        bool allObjects = true;
        for (const auto& element : *elements) allObjects = allObjects && element.is_object();
        if (allObjects) m.elements.assign(elements->begin(), elements->end());
    }
    return m;
}

std::string Measurement::viewportNumber(std::string_view key) const {
    const auto* value = jsonmember::find(viewport, key);
    if (!value || !value->is_number()) return "?";
    if (!value->is_number_float()) return value->dump();
    const double v = value->get<double>();
    if (std::isfinite(v) && std::round(v) == v && v >= -9.2233720368547758e18 && v < 9.2233720368547758e18)
        return std::to_string(static_cast<std::int64_t>(v));
    return formatDouble(v);
}

std::string Measurement::viewportSummary() const {
    std::string text = viewportNumber("width") + "\u00d7" + viewportNumber("height") + " CSS px, scrolled " +
                       viewportNumber("scrollX") + "," + viewportNumber("scrollY") + ", " +
                       viewportNumber("devicePixelRatio") + " device pixels per CSS pixel";
    if (jsonmember::find(viewport, "zoom")) text += ", pinch-zoomed " + viewportNumber("zoom") + "\u00d7";
    return text;
}

std::string listingLine(const WebViewTarget& target) {
    // What the page and the device say is written out: a title can't start
    // a line that reads like another entry, nor turn the line's words round.
    std::string line =
        target.id() + "  " + std::string(rawValue(target.kind)) + "  " + text::escapedForDisplay(appLabel(target));
    if (target.title) line += "  \"" + text::escapedForDisplay(*target.title) + "\"";
    if (const auto address = target.address()) line += "  " + text::escapedForDisplay(*address);
    if (target.inUse) line += "  (open in another inspector, such as Safari's Web Inspector)";
    return line;
}

std::string notAnsweringLine(const std::vector<WebViewListing::App>& apps) {
    if (apps.empty()) return "";
    std::string line =
        "\nNot answering, so their web views aren't listed (suspended in the background? bring the app to the "
        "front): ";
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (i > 0) line += ", ";
        line += text::escapedForDisplay(apps[i].name       ? *apps[i].name
                                        : apps[i].bundleID ? *apps[i].bundleID
                                                           : apps[i].appID);
    }
    return line;
}

std::string emptyListingMessage(const DeviceRecord& device, const std::optional<std::string>& bundleID,
                                std::int64_t otherCount) {
    if (bundleID && otherCount > 0)
        return "No inspectable web views in " + *bundleID + " on " + text::escapedForDisplay(device.name) + "; " + std::to_string(otherCount) +
               " in other apps (list_webviews without bundle_id lists them). Is the app running with its web view "
               "on screen, and does it set isInspectable = true?";
    std::string text = "No inspectable web views";
    if (bundleID) text += " in " + *bundleID;
    text += " on " + text::escapedForDisplay(device.name) +
            ". A WKWebView is listed while its app runs and makes it inspectable (isInspectable = true, iOS 16.4 "
            "and later; Safari's tabs always are).";
    if (!device.isSimulator())
        text += " On an iPhone or iPad, Settings \u203a Apps \u203a Safari \u203a Advanced \u203a Web Inspector must "
                "be on too.";
    return text;
}

bool canListWebViews(DeviceFiles& files, const DeviceRecord& device) {
    try {
        files.webViews(device);
        return true;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        return false;
    }
}

}  // namespace tolvane::WebViewInspection
