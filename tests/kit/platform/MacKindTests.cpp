#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/MacKind.h"
#include "support/MachineFolder.h"

using namespace tolvane;
using tolvane::testing::MachineFolder;

namespace {

TEST(MacKindTest, ClassifiesByProductNameThenModel) {
    struct Case {
        std::optional<std::string> productName;
        std::optional<std::string> model;
        MacKind kind;
    };
    const std::vector<Case> cases = {
        {"Mac mini", "Mac16,10", MacKind::mini},
        {std::nullopt, "MacPro7,1", MacKind::pro},
        {"Mac Studio", std::nullopt, MacKind::studio},
        {"MacBook Pro", "Mac15,3", MacKind::laptop},
        {std::nullopt, std::nullopt, MacKind::laptop},
        {"iMac (24-inch, 2023)", "Mac15,4", MacKind::iMac},
        {std::nullopt, "iMac20,1", MacKind::iMac},
        {std::nullopt, "Macmini9,1", MacKind::mini},
        {"MAC PRO (2023)", std::nullopt, MacKind::pro},
        {"Mac Studio", "iMac20,1", MacKind::iMac},  // the first rule that holds wins
        {"", "MacBookAir10,1", MacKind::laptop},
    };
    for (const auto& c : cases)
        EXPECT_EQ(macKind(c.productName, c.model), c.kind)
            << c.productName.value_or("(none)") << " / " << c.model.value_or("(none)");
}

TEST(MacKindTest, ReadsTheMachinesFirmwareStrings) {
    MachineFolder machine;
    EXPECT_EQ(macKind(machine.host()), MacKind::laptop);
    machine.setModel("MacPro7,1");
    EXPECT_EQ(macKind(machine.host()), MacKind::pro);
    machine.setDeviceTreeModel(std::string("Mac mini (M2, 2023)\0", 20));
    EXPECT_EQ(macKind(machine.host()), MacKind::mini);
}

TEST(MacKindTest, RawValuesInOrder) {
    EXPECT_EQ(allCases<MacKind>(),
              (std::vector<MacKind>{MacKind::laptop, MacKind::iMac, MacKind::mini, MacKind::studio, MacKind::pro}));
    EXPECT_EQ(rawValue(MacKind::iMac), "iMac");
    EXPECT_EQ(fromRawValue<MacKind>(std::string_view("studio")), MacKind::studio);
    EXPECT_EQ(fromRawValue<MacKind>(std::string_view("Studio")), std::nullopt);
}

}  // namespace
