#include <gtest/gtest.h>

#include "catalog/DeviceCatalog.h"

using namespace tolvane;

namespace {

std::optional<std::string> nameOf(const std::optional<DeviceModel>& model) {
    if (!model) return std::nullopt;
    return model->name;
}

}  // namespace

TEST(DeviceModel, MatchingRule) {
    DeviceModel galaxy{"Galaxy S25 Ultra", {"SM-S938*", "pa3q", "Galaxy S25 Ultra"}};
    EXPECT_TRUE(galaxy.matches("SM-S938B"));
    EXPECT_TRUE(galaxy.matches("sm-s938u1"));
    EXPECT_FALSE(galaxy.matches("SM-S938"));  // not longer than the stem
    EXPECT_FALSE(galaxy.matches("SM-S93"));
    EXPECT_TRUE(galaxy.matches("PA3Q"));
    EXPECT_TRUE(galaxy.matches("galaxy s25 ultra"));

    DeviceModel pixel{"Pixel 6", {"pixel_6", "oriole"}};
    EXPECT_TRUE(pixel.matches("Pixel_6"));
    EXPECT_TRUE(pixel.matches("ORIOLE"));
    EXPECT_FALSE(pixel.matches("pixel_6a"));  // no star, no prefix match

    DeviceModel any{"Any", {"*"}};
    EXPECT_TRUE(any.matches("x"));
    EXPECT_FALSE(any.matches(""));
    EXPECT_FALSE((DeviceModel{"None", {}}.matches("None")));
}

TEST(DeviceCatalog, LookUps) {
    EXPECT_EQ(nameOf(DeviceCatalog::model("iPhone17,1")), "iPhone 16 Pro");
    EXPECT_EQ(nameOf(DeviceCatalog::model("iphone17,1")), std::nullopt);  // Apple types match exactly
    EXPECT_EQ(nameOf(DeviceCatalog::model("iPad16,4")), "iPad Pro 11-inch (M4)");
    EXPECT_EQ(nameOf(DeviceCatalog::model("Watch7,5")), "Apple Watch Ultra 2 (49mm)");
    EXPECT_EQ(nameOf(DeviceCatalog::model("SM-S938B")), "Galaxy S25 Ultra");  // through the Android rows
    EXPECT_EQ(nameOf(DeviceCatalog::model("pixel_6")), "Pixel 6");
    EXPECT_EQ(nameOf(DeviceCatalog::model(std::nullopt)), std::nullopt);

    EXPECT_EQ(nameOf(DeviceCatalog::androidModel("SM-S938", "pa3q")), "Galaxy S25 Ultra");  // the codename decides
    EXPECT_EQ(nameOf(DeviceCatalog::androidModel("CPH2653", "oriole")), "OnePlus 13");      // the model first
    EXPECT_EQ(nameOf(DeviceCatalog::androidModel("", std::nullopt)), std::nullopt);
    EXPECT_EQ(nameOf(DeviceCatalog::androidModel("iPhone17,1", std::nullopt)), std::nullopt);  // no Apple rows

    EXPECT_EQ(DeviceCatalog::tvOrVisionName("AppleTV14,1"), "Apple TV 4K (3rd generation)");
    EXPECT_EQ(DeviceCatalog::tvOrVisionName("AppleTV99,9"), "Apple TV");
    EXPECT_EQ(DeviceCatalog::tvOrVisionName("RealityDevice17,1"), "Apple Vision Pro");
    EXPECT_EQ(DeviceCatalog::tvOrVisionName("iPhone17,1"), std::nullopt);
    EXPECT_EQ(DeviceCatalog::tvOrVisionName("appletv5,3"), std::nullopt);
    EXPECT_EQ(DeviceCatalog::tvOrVisionName(std::nullopt), std::nullopt);

    using Shape = DeviceCatalog::WearOSShape;
    EXPECT_EQ(fromRawValue<Shape>(std::string_view("round")), Shape::round);
    EXPECT_FALSE(fromRawValue<Shape>(std::string_view("Round")).has_value());
}

TEST(DeviceCatalog, OnlyTheFoldableHasASecondScreen) {
    const auto duo = DeviceCatalog::model("iPhone19,4");
    ASSERT_TRUE(duo.has_value());
    EXPECT_EQ(duo->name, "iPhone Duo");
    EXPECT_EQ(duo->secondScreen, (DeviceModel::SecondScreen{{2007, 2853}, 460, {11.35}}));
    for (const char* productType : {"iPhone17,1", "iPad16,3", "Watch7,5", "pixel_6"})
        EXPECT_EQ(DeviceCatalog::model(productType)->secondScreen, std::nullopt) << productType;
}
