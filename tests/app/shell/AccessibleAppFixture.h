#pragma once
// The windowed app with the desktop's accessibility bus beside it, for the
// tests that find its controls by their accessible names and roles, as an
// assistive tool finds them. The bus starts before the app, which joins it.
#include <memory>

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

    // Chooses the device's row in the sidebar, once it shows.
    void chooseRow(const std::string& name) {
        const auto row = access->waitFor(name, "tree item");
        ASSERT_TRUE(row) << access->describe() << app->standardError();
        clickAt(row->middleX(), row->middleY());
    }
};

}  // namespace tolvane::testing
