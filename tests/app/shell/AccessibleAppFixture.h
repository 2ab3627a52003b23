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
};

}  // namespace tolvane::testing
