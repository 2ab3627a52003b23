#include <gtest/gtest.h>

#include "android/AndroidDeviceProfile.h"
#include "android/AndroidHardware.h"
#include "foundation/Localization.h"

using namespace tolvane;
using Camera = AndroidHardware::Camera;
using Graphics = AndroidHardware::Graphics;
using Network = AndroidHardware::Network;

TEST(AndroidDeviceProfile, FindsProfilesByIDAndByModel) {
    EXPECT_EQ(AndroidDeviceProfile::named("pixel_10_pro")->name, "Pixel 10 Pro");
    EXPECT_EQ(AndroidDeviceProfile::named("Pixel 10 Pro"), std::nullopt);
    EXPECT_EQ(AndroidDeviceProfile::named(AndroidDeviceProfile::defaultID)->id, "pixel_10_pro");

    EXPECT_EQ(AndroidDeviceProfile::model("PIXEL 9 PRO")->id, "pixel_9_pro");
    EXPECT_EQ(AndroidDeviceProfile::model("Pixel_9_Pro")->id, "pixel_9_pro");
    EXPECT_EQ(AndroidDeviceProfile::model("Pixel 9 Pro Max"), std::nullopt);

    const auto& all = AndroidDeviceProfile::all();
    ASSERT_EQ(all.size(), 21u);
    EXPECT_EQ(all.front().id, "pixel_10_pro_xl");
    EXPECT_EQ(all.back().id, "medium_tablet");
    for (const auto& profile : all) EXPECT_EQ(AndroidDeviceProfile::named(profile.id), profile);
}

TEST(AndroidDeviceProfile, TellsTabletsAndWritesTheSpecLine) {
    struct Row {
        const char* id;
        bool tablet;
        const char* specLine;
    };
    const Row rows[] = {
        {"pixel_tablet", true, "10.9″ · 2560 × 1600 · 320 dpi"},
        {"medium_tablet", true, "10.1″ · 2560 × 1600 · 320 dpi"},
        {"medium_phone", false, "6.4″ · 1080 × 2400 · 420 dpi"},
        {"pixel_10_pro", false, "6.3″ · 1280 × 2856 · 480 dpi"},
        {"pixel_9", false, "6.2″ · 1080 × 2424 · 420 dpi"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const auto profile = *AndroidDeviceProfile::named(row.id);
        EXPECT_EQ(profile.isTablet(), row.tablet);
        EXPECT_EQ(profile.specLine(), row.specLine);
    }
    const AndroidDeviceProfile whole{"small", "Small", "Generic", "Generic", 720, 1280, 320, 7.0};
    EXPECT_EQ(whole.specLine(), "7″ · 720 × 1280 · 320 dpi");
}

TEST(AndroidDeviceProfile, TranslatesOnlyTheGenericGroupTitles) {
    Localization::setLanguageForTesting("de");
    Localization::addTranslations("de", "Localizable", {{"Generic", "Allgemein"}, {"Tablets", "Tablets (de)"}});
    EXPECT_EQ(AndroidDeviceProfile::groupTitle("Generic"), "Allgemein");
    EXPECT_EQ(AndroidDeviceProfile::groupTitle("Tablets"), "Tablets (de)");
    EXPECT_EQ(AndroidDeviceProfile::groupTitle("Pixel"), "Pixel");
    EXPECT_EQ(AndroidDeviceProfile::groupTitle("Samsung Galaxy"), "Samsung Galaxy");
    Localization::clearTranslations();
    Localization::setLanguageForTesting("");
}

TEST(AndroidHardware, DefaultsStepsAndSummary) {
    const auto tablet = AndroidHardware::recommended(*AndroidDeviceProfile::named("pixel_tablet"));
    EXPECT_EQ(tablet, AndroidHardware::recommended(*AndroidDeviceProfile::named("pixel_6a")));
    EXPECT_EQ(tablet, AndroidHardware());
    EXPECT_EQ(tablet.summary(), "4 GB · 4 cores · 8 GB storage");
    EXPECT_EQ(tablet.graphics, Graphics::macGPU);
    EXPECT_EQ(tablet.backCamera, Camera::virtualScene);
    EXPECT_EQ(AndroidHardware::memorySteps(), (std::vector<int>{2, 3, 4, 6, 8, 12, 16}));
    EXPECT_EQ(AndroidHardware::storageSteps(), (std::vector<int>{4, 6, 8, 16, 32, 64}));

    AndroidHardware other;
    other.network = Network::lte;
    EXPECT_NE(other, tablet);
    EXPECT_NE(std::hash<AndroidHardware>{}(other), std::hash<AndroidHardware>{}(tablet));
}

TEST(AndroidHardware, ChoicesComeFromTheirExactRawValues) {
    EXPECT_EQ(fromRawValue<Camera>(std::string_view("webcam0")), Camera::macCamera);
    EXPECT_EQ(fromRawValue<Camera>(std::string_view("WEBCAM0")), std::nullopt);
    EXPECT_EQ(fromRawValue<Graphics>(std::string_view("lavapipe")), Graphics::software);
    EXPECT_EQ(fromRawValue<Network>(std::string_view("umts")), Network::umts);
    EXPECT_EQ(allCases<Camera>(), (std::vector<Camera>{Camera::emulated, Camera::virtualScene, Camera::macCamera,
                                                       Camera::none}));
    EXPECT_EQ(AndroidHardware::title(Camera::virtualScene), "Virtual Scene");
    EXPECT_EQ(AndroidHardware::title(Graphics::macGPU), "Host GPU");
    EXPECT_EQ(AndroidHardware::title(Network::umts), "3G");
    EXPECT_EQ(AndroidHardware::title(Network::full), "Full Speed");
}
