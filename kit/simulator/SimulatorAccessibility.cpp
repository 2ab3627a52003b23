/*
 * Reads a simulator's accessibility tree and its frontmost process, and names the type of each
 * element. The reads run on one dedicated queue while the caller waits; the dictionaries that come
 * back are turned into elements, and platform errors into a Failure of one of four kinds. Naming a
 * type is a separate step that needs no device: it weighs the element's automation type, its trait
 * bits and a table of roles and subroles.
 */
#include "simulator/SimulatorAccessibility.h"

#include <array>
#include <cmath>
#include <limits>

#include "foundation/AccessibilityVocabulary.h"
#include "foundation/Text.h"
#include "foundation/Waiter.h"
#include "private/SimPlatform.h"
#include "private/TLSimulatorAccessibility.h"
#include "simulator/SimDevice.h"

namespace tolvane::SimulatorAccessibility {

namespace {

using priv::XpcValue;

// Takes a null pointer, as do the readers below, so that a dictionary lookup can be passed in
// unchecked.
std::optional<double> numberAsDouble(const XpcValue* value) {
    return value ? value->asNumber() : std::nullopt;
}

// A number's whole value, cut toward zero; a double out of range is held at
// the nearest end (not-a-number gives 0).
std::optional<std::int64_t> numberAsInteger(const XpcValue* value) {
    if (!value) return std::nullopt;
    switch (value->type()) {
    case XpcValue::Type::boolean: return *value->asBool() ? 1 : 0;
    case XpcValue::Type::int64: return *value->asInt64();
    // Keeps the bits: a value above the signed maximum comes out negative, and numberAsUnsigned's
    // cast would turn it back.
    case XpcValue::Type::uint64: return static_cast<std::int64_t>(*value->asUint64());
    case XpcValue::Type::real: {
        const double d = *value->asDouble();
        if (std::isnan(d)) return 0;
        // As a double this constant rounds up to 2^63, the first value too large for the type.
        // Hence >= here: casting such a double would be undefined.
        if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    default: return std::nullopt;
    }
}

// Meant for bit masks such as the traits, where the top bit counts. Negative numbers keep their
// bit pattern, so -1 gives all 64 bits set.
std::optional<std::uint64_t> numberAsUnsigned(const XpcValue* value) {
    if (!value) return std::nullopt;
    if (auto u = value->asUint64()) return *u;
    // Doubles from 2^63 up are handled before numberAsInteger, which would hold them at the signed
    // maximum and lose the value.
    if (auto d = value->asDouble(); d && *d >= 9223372036854775808.0)
        return *d >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(*d);
    if (auto i = numberAsInteger(value)) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
}

// Nothing for a missing or non-numeric value, which leaves the default to the caller: enabled
// falls back to true, selected and focused to false.
std::optional<bool> numberAsBool(const XpcValue* value) {
    if (auto d = numberAsDouble(value)) return *d != 0;
    return std::nullopt;
}

// An empty string counts as absent, so an element's text fields are either unset or hold
// something.
std::optional<std::string> text(const XpcValue* value) {
    if (!value) return std::nullopt;
    const std::string* s = value->asString();
    if (!s || s->empty()) return std::nullopt;
    return *s;
}

std::optional<std::vector<double>> numbers(const XpcValue* value, std::size_t count) {
    return value ? value->asNumbers(count) : std::nullopt;
}

// Pairs of a bit's position and the trait's name, as traitNames() walks them.
constexpr const auto& traitTable = accessibility::traitNames;

// Bit 18, or 262144. typeName() tests it as a mask, not through the names.
constexpr std::uint64_t textEntryTrait = std::uint64_t{1} << 18;

// The element type numbering of the platform's UI testing framework.
constexpr const auto& automationTypeNames = accessibility::elementTypeNames;

// One row of the roles table: any of the roles, with any of the subroles
// (none listed: any subrole), gives the type. The first matching row wins.
struct RoleRow {
    std::vector<std::string_view> roles;
    std::vector<std::string_view> subroles;
    std::string_view type;
};

// Rows with subroles must stay above the row for the same role without any, since that one matches
// every subrole. With the plain AXTextField row first, a search field would come out as
// "TextField".
const std::vector<RoleRow>& roleRows() {
    static const std::vector<RoleRow> rows{
        {{"AXApplication"}, {}, "Application"},
        {{"AXButton", "AXMenuButton"}, {}, "Button"},
        {{"AXRadioButton"}, {"AXTabButton"}, "Button"},
        {{"AXRadioButton"}, {}, "RadioButton"},
        {{"AXPopUpButton"}, {}, "PopUpButton"},
        {{"AXLink"}, {}, "Link"},
        {{"AXStaticText", "AXHeading"}, {}, "StaticText"},
        {{"AXTextField"}, {"AXSearchField"}, "SearchField"},
        {{"AXTextField"}, {"AXSecureTextField"}, "SecureTextField"},
        {{"AXTextField"}, {}, "TextField"},
        {{"AXTextArea"}, {}, "TextView"},
        {{"AXComboBox"}, {}, "ComboBox"},
        {{"AXCheckBox"}, {"AXSwitch", "AXToggle"}, "Switch"},
        {{"AXCheckBox"}, {}, "CheckBox"},
        {{"AXSlider"}, {}, "Slider"},
        {{"AXIncrementor"}, {}, "Stepper"},
        {{"AXImage"}, {}, "Image"},
        {{"AXScrollArea"}, {}, "ScrollView"},
        {{"AXTable", "AXOutline"}, {}, "Table"},
        {{"AXList"}, {}, "CollectionView"},
        {{"AXCell", "AXRow"}, {}, "Cell"},
        {{"AXTabGroup"}, {}, "TabBar"},
        {{"AXToolbar"}, {}, "Toolbar"},
        {{"AXRadioGroup"}, {}, "SegmentedControl"},
        {{"AXProgressIndicator"}, {}, "ProgressIndicator"},
        {{"AXBusyIndicator"}, {}, "ActivityIndicator"},
        {{"AXValueIndicator"}, {}, "ValueIndicator"},
        {{"AXDateField", "AXTimeField"}, {}, "DatePicker"},
        {{"AXWebArea"}, {}, "WebView"},
        {{"AXDisclosureTriangle"}, {}, "DisclosureTriangle"},
        {{"AXMenu"}, {}, "Menu"},
        {{"AXMenuItem"}, {}, "MenuItem"},
        {{"AXSheet"}, {}, "Sheet"},
        {{"AXWindow"}, {"AXDialog", "AXSystemDialog"}, "Alert"},
        {{"AXWindow"}, {}, "Window"},
    };
    return rows;
}

bool listed(const std::vector<std::string_view>& names, std::string_view name) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

bool has(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

// Doesn't insist on any key: a missing or unusable item leaves its field unset or at its default,
// so one odd item doesn't cost the whole reading.
Element Element::fromDictionary(const XpcValue& dictionary) {
    auto at = [&](std::string_view key) { return dictionary.find(key); };
    Element e;
    e.role = text(at("role"));
    e.subrole = text(at("subrole"));
    e.label = text(at("label"));
    // A label of nothing but white space is dropped. Any other is kept as it came, with its outer
    // blanks.
    if (e.label && text::trimmed(*e.label).empty()) e.label.reset();
    e.value = text(at("value"));
    e.identifier = text(at("identifier"));
    e.help = text(at("help"));
    e.placeholder = text(at("placeholder"));
    if (auto f = numbers(at("frame"), 4)) e.frame = Rect((*f)[0], (*f)[1], (*f)[2], (*f)[3]);
    e.isEnabled = numberAsBool(at("enabled")).value_or(true);
    e.isSelected = numberAsBool(at("selected")).value_or(false);
    e.isFocused = numberAsBool(at("focused")).value_or(false);
    // Stays unset when missing, unlike the depth, so that no parent can be told from parent 0.
    e.parent = numberAsInteger(at("parent"));
    e.depth = numberAsInteger(at("depth")).value_or(0);
    e.pid = numberAsInteger(at("pid"));
    e.automationType = numberAsInteger(at("automationType"));
    e.traits = numberAsUnsigned(at("traits"));
    if (auto p = numbers(at("activation"), 2)) e.activationPoint = Point{(*p)[0], (*p)[1]};
    e.headingLevel = numberAsInteger(at("headingLevel"));
    e.url = text(at("url"));
    return e;
}

// The text is put together here because what() is noexcept and returns a pointer, which needs a
// string that lives as long as the failure.
Failure::Failure(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {
    switch (kind_) {
    case Kind::unavailable: what_ = "unavailable: " + reason_; break;
    case Kind::failed: what_ = "failed: " + reason_; break;
    case Kind::noApplication: what_ = "noApplication"; break;
    case Kind::notAnswering: what_ = "notAnswering"; break;
    }
}

const char* Failure::what() const noexcept { return what_.c_str(); }

// Sorts a platform error into a kind. The codes mean something only within the reader's own error
// domain; the same number from another domain is reported as a plain failure with its description.
Failure Failure::fromError(const std::optional<priv::PlatformError>& error) {
    // The call gave neither a result nor an error.
    if (!error) return failed("no answer");
    if (error->domain != priv::TLSimulatorAccessibilityErrorDomain) return failed(error->localizedDescription);
    switch (error->code) {
    case 1: return unavailable(error->localizedDescription);
    case 2: return noApplication();
    case 3: return notAnswering();
    default: return failed(error->localizedDescription);
    }
}

// The full sentence for people, naming the device, where what() gives just the kind and reason.
// The reason is included for the two kinds that carry one.
std::string Failure::message(std::string_view deviceName) const {
    const std::string name(deviceName);
    switch (kind_) {
    case Kind::unavailable:
        return "The accessibility tree isn't available for " + name +
               ": this Xcode changed the simulator accessibility interface Tolvane reads it through (" + reason_ +
               "). Tools read the screen with OCR instead: no identifiers, and small text can be misread. A newer "
               "Tolvane may read it again; report_bug tells us.";
    case Kind::failed: return "Reading " + name + "'s accessibility tree failed: " + reason_;
    case Kind::notAnswering: return name + "'s accessibility service didn't answer";
    case Kind::noApplication:
        return name + "'s accessibility service named no app in front (it does so for a few seconds after a boot)";
    }
    // Reached only if the kind is none of the four.
    return {};
}

// Created on first use and deliberately never deleted, so that work still running while the
// process exits doesn't find its queue destroyed.
DispatchQueue& queue() {
    static auto* q = new DispatchQueue("tolvane.simulator-accessibility");
    return *q;
}

namespace {

// Runs `work` on the accessibility queue and waits for its value or error.
template <class T, class Work>
T onAccessibilityQueue(Work work) {
    Waiter<T> waiter;
    queue().async([waiter, work = std::move(work)] {
        try {
            // Whatever the work throws is caught and handed to the waiter, since it must not
            // escape on the queue's thread where the caller couldn't catch it.
            waiter.resolve(work());
        } catch (...) {
            waiter.fail(std::current_exception());
        }
    });
    return waiter.wait();
}

}  // namespace

Reading read(const std::shared_ptr<priv::SimulatorPlatform>& platform, const std::shared_ptr<priv::Device>& device,
             bool focusEngine) {
    // Captures the shared pointers by value, so the platform and device stay alive until the work
    // is done.
    return onAccessibilityQueue<Reading>([platform, device, focusEngine] {
        // Checked before the read itself, so that an interface that can't be used is reported as
        // unavailable with its reason, not as a failed read.
        if (auto reason = priv::TLSimulatorAccessibilityUnavailableReason(platform)) throw Failure::unavailable(*reason);
        std::int64_t truncated = 0;
        std::optional<priv::PlatformError> error;
        auto dictionaries = priv::TLReadSimulatorAccessibility(platform, device, elementLimit, focusEngine, &truncated,
                                                                &error, requestTimeout);
        // Only a missing result is an error. An empty list is a valid reading without elements.
        if (!dictionaries) throw Failure::fromError(error);
        Reading reading;
        reading.elements.reserve(dictionaries->size());
        for (const auto& d : *dictionaries) reading.elements.push_back(Element::fromDictionary(d));
        reading.truncated = truncated;
        return reading;
    });
}

std::int32_t frontmostProcess(const std::shared_ptr<priv::SimulatorPlatform>& platform,
                              const std::shared_ptr<priv::Device>& device) {
    return onAccessibilityQueue<std::int32_t>([platform, device] {
        if (auto reason = priv::TLSimulatorAccessibilityUnavailableReason(platform)) throw Failure::unavailable(*reason);
        std::optional<priv::PlatformError> error;
        const std::int32_t pid = priv::TLSimulatorFrontmostProcess(platform, device, &error, requestTimeout);
        // Only a number above 0 names a process. Otherwise the error decides the kind of failure,
        // and without one it reads "no answer".
        if (pid > 0) return pid;
        throw Failure::fromError(error);
    });
}

Reading read(const SimDevice& device, bool focusEngine) {
    return read(priv::simulatorPlatform(), device.object(), focusEngine);
}

std::int32_t frontmostProcess(const SimDevice& device) {
    return frontmostProcess(priv::simulatorPlatform(), device.object());
}

// The names come in the table's order, and set bits without a row are left out. A mask of 5 gives
// the names listed for bits 0 and 2.
std::vector<std::string> traitNames(std::uint64_t traits) {
    std::vector<std::string> names;
    for (const auto& [bit, name] : traitTable)
        if (traits & (std::uint64_t{1} << bit)) names.emplace_back(name);
    return names;
}

// A missing role or subrole is looked up as an empty string. No row lists one, so without a role
// the answer is "Other", and without a subrole only the rows that accept any can match. AXWindow
// with AXDialog gives "Alert", AXWindow alone "Window".
std::string typeName(const std::optional<std::string>& role, const std::optional<std::string>& subrole) {
    const std::string_view r = role ? std::string_view(*role) : std::string_view();
    const std::string_view s = subrole ? std::string_view(*subrole) : std::string_view();
    for (const auto& row : roleRows())
        if (listed(row.roles, r) && (row.subroles.empty() || listed(row.subroles, s))) return std::string(row.type);
    return "Other";
}

// Goes from the most telling source to the least, and the first hit wins, so the order of the
// tests is part of the result.
std::string typeName(const Element& element) {
    // The bounds also guard the array index. Numbers below 2 or above 82 are passed over and the
    // traits and role decide.
    if (element.automationType && *element.automationType >= 2 && *element.automationType <= 82)
        return std::string(automationTypeNames[static_cast<std::size_t>(*element.automationType)]);
    const std::uint64_t traits = element.traits.value_or(0);
    const auto names = traitNames(traits);
    // Narrow traits come before broad ones: an element with both the search field trait and the
    // text entry bit is a "SearchField", and one that is both link and button is a "Link".
    if (has(names, "Keyboard Key")) return "Key";
    if (has(names, "Search Field")) return "SearchField";
    if (traits & textEntryTrait) return "TextField";
    if (has(names, "Toggle")) return "Switch";
    if (has(names, "Adjustable")) return "Adjustable";
    if (has(names, "Link")) return "Link";
    if (has(names, "Button")) return "Button";
    // The role outranks the traits tested after it: an AXSlider that also carries the image trait
    // stays a "Slider". "Other" means that no row matched, so the search goes on.
    if (auto byRole = typeName(element.role, element.subrole); byRole != "Other") return byRole;
    if (has(names, "Tab Bar")) return "TabBar";
    if (has(names, "Image")) return "Image";
    if (has(names, "Static Text") || has(names, "Header")) return "StaticText";
    return "Other";
}

}  // namespace tolvane::SimulatorAccessibility
