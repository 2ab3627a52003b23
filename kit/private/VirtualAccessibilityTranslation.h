#pragma once
// The accessibility translator on this side of the device boundary: it
// speaks the request vocabulary of private/AccessibilityTranslation.h
// through its bridge token delegate, and so works with any device whose
// accessibility service answers those requests (the virtual simulator
// device does).
//
// Attributes are asked for a whole element at once and kept per token for
// as long as any object of that token lives, so a reading asks each element
// once, or not at all when the device sent its attributes along.
#include <memory>
#include <set>
#include <string>

#include "private/AccessibilityTranslation.h"

namespace tolvane::priv {

class VirtualAccessibilityTranslation final : public AccessibilityTranslation {
public:
    struct Options {
        // Frameworks (by path), classes and methods (by description) that
        // this host lacks: a host whose frameworks are incomplete.
        std::set<std::string, std::less<>> missing;
        // Whether objectAtPoint answers at all.
        bool hitTesting = true;
    };

    VirtualAccessibilityTranslation();
    explicit VirtualAccessibilityTranslation(Options options);
    ~VirtualAccessibilityTranslation() override;

    bool loadFramework(const std::string& path) override;
    bool hasClass(std::string_view name) override;
    bool hasMethod(std::string_view description) override;

    void setBridgeTokenDelegate(TranslationTokenDelegate* delegate) override;
    std::shared_ptr<TranslationObject> frontmostApplication(std::int64_t displayId, const std::string& token) override;
    std::shared_ptr<PlatformElement> macPlatformElement(const std::shared_ptr<TranslationObject>& object) override;
    bool answersObjectAtPoint() override;
    std::shared_ptr<TranslationObject> objectAtPoint(tolvane::Point point, std::int64_t displayId,
                                                     const std::string& token) override;

    struct State;  // shared with the objects it makes

private:
    Options options_;
    std::shared_ptr<State> state_;
};

}  // namespace tolvane::priv
