#pragma once
// The windowed app with the desktop's accessibility bus beside it, for the
// tests that find its controls by their accessible names and roles, as an
// assistive tool finds them. The bus starts before the app, which joins it.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "AccessibilityBus.h"
#include "WindowedAppFixture.h"

namespace tolvane::testing {

struct AccessibleAppFixture : WindowedAppFixture {
    std::unique_ptr<AccessibilityBus> access;

    void SetUp() override {
        WindowedAppFixture::SetUp();
        access = std::make_unique<AccessibilityBus>(dir / "a11y");
    }
    void TearDown() override {
        WindowedAppFixture::TearDown();
        access.reset();
    }

    // The object of `role` named `name` that shows under `parent` now, at
    // any depth below it; none when none does.
    std::optional<AccessibilityBus::Element> findUnder(const AccessibilityBus::Element& parent,
                                                       const std::string& name, const std::string& role) {
        return findUnder(
            parent, [&](const AccessibilityBus::Element& e) { return e.name == name && e.role == role; });
    }
    std::optional<AccessibilityBus::Element> findUnder(
        const AccessibilityBus::Element& parent,
        const std::function<bool(const AccessibilityBus::Element&)>& wanted) {
        const auto all = access->elements();
        auto at = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.path == parent.path; });
        if (at == all.end()) return std::nullopt;
        for (auto e = std::next(at); e != all.end() && e->depth > at->depth; ++e)
            if (wanted(*e)) return *e;
        return std::nullopt;
    }
    bool under(const AccessibilityBus::Element& parent, const std::string& name, const std::string& role) {
        return findUnder(parent, name, role).has_value();
    }

    // The user goes to the approval sheet that shows beside what they do in
    // the app, with the key that takes the keyboard there (F6), once it
    // shows; true once the sheet has the keyboard.
    bool goToApprovalSheet() {
        const auto asking = [](const AccessibilityBus::Element& e) {
            return e.role == "dialog" && e.name.rfind("An agent wants to: ", 0) == 0;
        };
        if (!access->waitForMatch(asking)) return false;
        display->run({"xdotool", "key", "F6"});
        return access->waitForMatch([&](const AccessibilityBus::Element& e) { return asking(e) && e.active(); })
            .has_value();
    }

    // Chooses the device's row in the sidebar, once it shows.
    void chooseRow(const std::string& name) {
        const auto row = access->waitFor(name, "tree item");
        ASSERT_TRUE(row) << access->describe() << app->standardError();
        clickAt(row->middleX(), row->middleY());
    }
};

}  // namespace tolvane::testing
