#pragma once
// A simulator device whose accessibility service answers the translator's
// requests (private/AccessibilityTranslation.h) from a scripted element
// tree, on the reply queue it is given, like a device would. Faults can be
// scripted per request: a reply that comes late or never, or a platform
// exception. It counts the requests it gets by kind.
//
// Also a platform that hands out a translator over such devices and fails
// every other call.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Geometry.h"
#include "private/AccessibilityTranslation.h"
#include "private/SimPlatform.h"

namespace tolvane::testing {

struct ScriptedElement {
    std::int32_t pid = 100;
    // Attributes other than AXChildren and AXParent, which the device makes
    // from the tree; "AXFrame" is set from `frame`.
    priv::XpcValue attributes = priv::XpcValue::dictionary();
    std::optional<tolvane::Rect> frame;
    std::vector<std::uint64_t> children;     // object ids, in order
    std::optional<std::uint64_t> parent;     // object id
    bool hitTestable = true;                 // whether a hit test can find it
};

class ScriptedAccessibilityDevice final : public priv::Device {
public:
    enum class Reply { now, late, never, raise };
    // What happens to a request; `late` replies after lateBy.
    using Faults = std::function<Reply(const priv::XpcValue& request)>;

    explicit ScriptedAccessibilityDevice(Uuid udid = Uuid(), std::string dataPath = {})
        : udid_(udid), dataPath_(std::move(dataPath)) {}

    // Reading the data path raises this, when set.
    std::optional<priv::PlatformException> dataPathRaises;

    // Adds an element under an object id of its own; a parent given adds it
    // to the parent's children and sets its parent.
    std::uint64_t add(ScriptedElement element);
    std::uint64_t add(std::optional<std::uint64_t> parent, const std::string& role, std::optional<tolvane::Rect> frame,
                      priv::XpcValue extra = priv::XpcValue::dictionary());
    ScriptedElement& element(std::uint64_t id);
    // The application element in front; none: nothing in front.
    void setFrontmost(std::optional<std::uint64_t> id);
    // Whether every element reference carries its attributes.
    void setInlineAttributes(bool on);
    void setFaults(Faults faults, std::chrono::milliseconds lateBy = std::chrono::milliseconds(300));
    // Requests seen of a kind ("attributes", "hitTest", "frontmostApplication").
    int requests(const std::string& kind) const;
    std::vector<tolvane::Point> hitTestPoints() const;

    // priv::Device
    Uuid udid() const override { return udid_; }
    std::string dataPath() const override {
        if (dataPathRaises) throw *dataPathRaises;
        return dataPath_;
    }
    std::uint64_t state() const override { return 3; }
    std::uint32_t lookup(const std::string&, std::optional<std::string>*) override { return 0; }
    std::optional<std::vector<std::shared_ptr<priv::DisplayDescriptor>>> ioPorts() override { return std::nullopt; }
    void sendAccessibilityRequest(const priv::XpcValue& request, std::shared_ptr<DispatchQueue> queue,
                                  std::function<void(std::optional<priv::XpcValue>)> answer) override;

private:
    priv::XpcValue respond(const priv::XpcValue& request);
    priv::XpcValue reference(std::uint64_t id) const;
    priv::XpcValue attributesOf(std::uint64_t id) const;

    Uuid udid_;
    std::string dataPath_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, ScriptedElement> elements_;
    std::vector<std::uint64_t> order_;  // ids in the order added
    std::uint64_t nextId_ = 1;
    std::optional<std::uint64_t> frontmost_;
    bool inline_ = false;
    Faults faults_;
    std::chrono::milliseconds lateBy_{300};
    std::map<std::string, int> requests_;
    std::vector<tolvane::Point> hitTestPoints_;
};

// A platform with nothing but an accessibility translator.
class AccessibilityOnlyPlatform final : public priv::SimulatorPlatform {
public:
    explicit AccessibilityOnlyPlatform(std::shared_ptr<priv::AccessibilityTranslation> translation)
        : translation_(std::move(translation)) {}

    bool loadFramework(const std::string&) override { return false; }
    bool hasServiceContextClass() override { return false; }
    std::shared_ptr<priv::ServiceContext> sharedServiceContext(const std::string&,
                                                               std::optional<std::string>*) override {
        return nullptr;
    }
    const priv::XpcSimFunctions* xpcSimFunctions() override { return nullptr; }
    priv::MachPorts& machPorts() override { throw priv::PlatformException("NSGenericException", "no ports"); }
    priv::SimulatorKit& simulatorKit() override { throw priv::PlatformException("NSGenericException", "no kit"); }
    priv::AccessibilityTranslation& accessibilityTranslation() override { return *translation_; }

private:
    std::shared_ptr<priv::AccessibilityTranslation> translation_;
};

}  // namespace tolvane::testing
