#include <gtest/gtest.h>

#include "devices/AndroidPhone.h"
#include "foundation/Localization.h"

using namespace tolvane;
using State = AndroidPhone::State;
using Link = AndroidPhone::Link;
using Case = DeviceIssue::Case;

namespace {

Link usb(State state, std::optional<std::string> serial = "R5CT1234ABC") { return {true, std::move(serial), state}; }
Link wifi(State state, std::string serial = "192.168.1.23:5555") { return {false, std::move(serial), state}; }

}  // namespace

TEST(AndroidPhone, LinksDecideStateActiveLinkAndCable) {
    struct Row {
        const char* what;
        std::vector<Link> links;
        State state;
        std::optional<Link> deciding;
        std::optional<Link> active;
        bool isUSB;
    };
    const Row rows[] = {
        {"no links", {}, State::offline, std::nullopt, std::nullopt, false},
        {"charge-only cable beside an offline Wi-Fi link",
         {usb(State::usbDataOff, std::nullopt), wifi(State::offline)}, State::usbDataOff, wifi(State::offline),
         std::nullopt, true},
        {"charge-only cable beside a connecting Wi-Fi link",
         {wifi(State::connecting), usb(State::usbDataOff, std::nullopt)}, State::usbDataOff, wifi(State::connecting),
         std::nullopt, true},
        {"charge-only cable beside an unauthorized Wi-Fi link",
         {usb(State::usbDataOff, std::nullopt), wifi(State::unauthorized)}, State::unauthorized,
         wifi(State::unauthorized), std::nullopt, false},
        {"unauthorized cable, online Wi-Fi", {usb(State::unauthorized), wifi(State::online)}, State::online,
         wifi(State::online), wifi(State::online), false},
        {"both online, Wi-Fi listed first", {wifi(State::online), usb(State::online)}, State::online,
         usb(State::online), usb(State::online), true},
        {"two connecting Wi-Fi links", {wifi(State::connecting, "a:5555"), wifi(State::connecting, "b:5555")},
         State::connecting, wifi(State::connecting, "a:5555"), std::nullopt, false},
        {"cable wins a tie", {wifi(State::offline), usb(State::offline)}, State::offline, usb(State::offline),
         std::nullopt, true},
        {"first of two online Wi-Fi links", {wifi(State::online, "a:5555"), wifi(State::online, "b:5555")},
         State::online, wifi(State::online, "a:5555"), wifi(State::online, "a:5555"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        AndroidPhone phone("R5CT1234ABC", row.links);
        EXPECT_EQ(phone.state(), row.state);
        EXPECT_EQ(phone.decidingLink(), row.deciding);
        EXPECT_EQ(phone.activeLink(), row.active);
        EXPECT_EQ(phone.isUSB(), row.isUSB);
    }
}

TEST(AndroidPhone, IssueFollowsState) {
    struct Row {
        State state;
        std::optional<Case> issue;
    };
    const Row rows[] = {
        {State::usbDataOff, Case::androidUSBDataOff},
        {State::usbDebuggingOff, Case::usbDebuggingOff},
        {State::needsADB, Case::androidToolsMissing},
        {State::noPermissions, Case::unknown},
        {State::offline, Case::androidOffline},
        {State::connecting, std::nullopt},
        {State::unauthorized, Case::usbDebuggingNotAllowed},
        {State::online, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(rawValue(row.state)));
        AndroidPhone phone("R5CT1234ABC", {usb(row.state)});
        auto issue = phone.issue();
        ASSERT_EQ(issue.has_value(), row.issue.has_value());
        if (issue) {
            EXPECT_EQ(issue->kind(), *row.issue);
        }
    }
    EXPECT_EQ(AndroidPhone().issue(), DeviceIssue(Case::androidOffline));  // no links: offline

    Localization::setLanguageForTesting("fr");
    Localization::addTranslations("fr", "Localizable",
                                  {{"adb isn't allowed to open the phone's USB connection. Install Debian's "
                                    "android-sdk-platform-tools-common package, which brings adb's udev rules for "
                                    "phones, then unplug the phone and plug it back in.",
                                    "adb n'a pas pu ouvrir la connexion USB."}});
    EXPECT_EQ(AndroidPhone("x", {usb(State::noPermissions)}).issue(),
              DeviceIssue::unknown("adb n'a pas pu ouvrir la connexion USB."));
    Localization::clearTranslations();
    Localization::setLanguageForTesting("");
    EXPECT_EQ(AndroidPhone("x", {usb(State::noPermissions)}).issue()->text().substr(0, 40),
              "adb isn't allowed to open the phone's US");
}

TEST(AndroidPhone, ModelNames) {
    auto make = [](std::optional<std::string> brand, std::optional<std::string> manufacturer,
                   std::optional<std::string> model) {
        AndroidPhone p;
        p.brand = std::move(brand);
        p.manufacturer = std::move(manufacturer);
        p.model = std::move(model);
        return p;
    };
    EXPECT_EQ(make("SAMSUNG", std::nullopt, "SM-X910").modelName(), "Samsung SM-X910");
    EXPECT_EQ(make("OnePlus", std::nullopt, "OnePlus 12").modelName(), "OnePlus 12");
    EXPECT_EQ(make("oneplus", std::nullopt, "ONEPLUS 12R").modelName(), "ONEPLUS 12R");
    EXPECT_EQ(make(std::nullopt, "motorola", "XT2343-1").modelName(), "Motorola XT2343-1");
    EXPECT_EQ(make(std::nullopt, std::nullopt, "XT2343-1").modelName(), "XT2343-1");
    EXPECT_EQ(make("samsung", std::nullopt, "SM-S938B").modelName(), "Galaxy S25 Ultra");  // the catalogue's name

    auto byCodename = make("google", std::nullopt, "");
    byCodename.codename = "tokay";
    EXPECT_EQ(byCodename.modelName(), "Pixel 9");
    byCodename.marketName = "Pixel 9 (Obsidian)";
    EXPECT_EQ(byCodename.modelName(), "Pixel 9 (Obsidian)");

    auto vendorOnly = make(std::nullopt, std::nullopt, "");
    vendorOnly.usbVendor = "Xiaomi";
    EXPECT_EQ(vendorOnly.modelName(), "Xiaomi Phone");
    EXPECT_EQ(AndroidPhone().modelName(), "Android Phone");

    EXPECT_EQ(AndroidPhone::capitalizedBrand("  xiaomi\t"), "Xiaomi");
    EXPECT_EQ(AndroidPhone::capitalizedBrand("HUAWEI"), "Huawei");
    EXPECT_EQ(AndroidPhone::capitalizedBrand("OnePlus"), "OnePlus");
    EXPECT_EQ(AndroidPhone::capitalizedBrand("ÉCLAIR"), "Éclair");
    EXPECT_EQ(AndroidPhone::capitalizedBrand(""), "");
    EXPECT_EQ(AndroidPhone::capitalizedBrand("\nlg"), "\nlg");  // line breaks are not trimmed
}

TEST(AndroidPhone, TabletRule) {
    auto withDisplay = [](double w, double h, std::int64_t density) {
        AndroidPhone p;
        p.display = AndroidDisplay{{w, h}, density};
        return p;
    };
    EXPECT_TRUE(withDisplay(1600, 2560, 320).isTablet());
    EXPECT_TRUE(withDisplay(2560, 1600, 320).isTablet());
    EXPECT_FALSE(withDisplay(1080, 2400, 420).isTablet());
    EXPECT_FALSE(withDisplay(1600, 2560, 0).isTablet());
    auto tv = withDisplay(1600, 2560, 320);
    tv.tvBuild = true;
    tv.tabletBuild = true;
    EXPECT_FALSE(tv.isTablet());
    AndroidPhone flagged;
    flagged.tabletBuild = true;
    EXPECT_TRUE(flagged.isTablet());
}
