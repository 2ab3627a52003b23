// The Info tab's rows of their own: the Wi-Fi connections row of a real
// Apple device in each state, with the way to the file manager when only
// the desktop's option can turn Wi-Fi on, and an Android phone's details
// (maker, how it is reached, Wi-Fi serial, display) from real phone records.
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <optional>
#include <string>
#include <vector>

#include "FakeAgentHost.h"
#include "QtTestSupport.h"
#include "catalog/AndroidDisplay.h"
#include "common/Theme.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "devices/WiFiConnections.h"
#include "devicepanel/AndroidPhoneDetails.h"
#include "devicepanel/InfoTabRow.h"
#include "devicepanel/WiFiConnectionsRow.h"

namespace tolvane {
namespace {

using testing::qtApplication;
using testing::readyUSBPhone;
using InfoTabLink = AndroidPhone::Link;
using InfoTabPhoneState = AndroidPhone::State;

DeviceRecord infoRowsIPad() {
    DeviceRecord record = readyUSBPhone("00008120-IPAD", "Studio iPad");
    record.productType = "iPad16,3";
    record.deviceClass = "iPad";
    return record;
}

TEST(InfoTabWiFiRowTest, EachStateReadsAsItsValueAndOnlyNeedsFinderExplains) {
    qtApplication();
    struct Case {
        WiFiConnections state;
        const char* value;
        bool explains;
    };
    // off and needsFinder both read "Off"; what sets them apart is the warning symbol and the
    // explanation, which the last column expects for needsFinder and for no other state.
    const std::vector<Case> cases{
        {WiFiConnections::on, "On", false},
        {WiFiConnections::off, "Off", false},
        {WiFiConnections::turningOn, "Turning On…", false},
        {WiFiConnections::needsFinder, "Off", true},
    };
    const DeviceRecord phone = readyUSBPhone("00008140-WIFI", "Desk iPhone");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        WiFiConnectionsRow row(phone, c.state);
        EXPECT_EQ(row.row()->labelText(), "Wi-Fi Connections");
        EXPECT_EQ(row.row()->valueText(), QString::fromUtf8(c.value));
        // The row is not shown in this test, so isVisible() would be false for each part.
        // isHidden() tells whether the row hid that part itself, and so works without a window.
        EXPECT_EQ(row.explanation()->isHidden(), !c.explains);
        EXPECT_EQ(row.row()->valueSymbol()->isHidden(), !c.explains);
        EXPECT_EQ(
            row.row()->toolTip(),
            "Whether the iPhone also shows up on Wi-Fi. Tolvane turns its Wi-Fi connections on when it is "
            "plugged in over USB.");
    }
    // "Turning On…" ends in the one ellipsis character.
    EXPECT_TRUE(WiFiConnectionsRow::valueText(WiFiConnections::turningOn).endsWith(QChar(0x2026)));
}

TEST(InfoTabWiFiRowTest, AnIPadWhoseWiFiCouldntBeTurnedOnIsWarnedInOrangeAndNamedTwice) {
    qtApplication();
    {
        WiFiConnectionsRow row(infoRowsIPad(), WiFiConnections::needsFinder);
        EXPECT_EQ(row.row()->valueText(), "Off");
        EXPECT_FALSE(row.row()->valueSymbol()->pixmap().isNull());
        // The warning is a colour set on the value's palette, so it has to be taken back when the
        // state changes; the last check of the test looks for that.
        EXPECT_EQ(row.row()->value()->palette().color(QPalette::WindowText),
                  Theme::color(Theme::Color::orange));
        EXPECT_EQ(
            row.explanationLabel()->text(),
            "This iPad connects over USB only: Tolvane couldn't turn on its Wi-Fi connections. Unlock it, then "
            "unplug it and plug it in again to try once more.");
        EXPECT_EQ(row.row()->toolTip(),
                  "Whether the iPad also shows up on Wi-Fi. Tolvane turns its Wi-Fi connections on when it is "
                  "plugged in over USB.");

        // Turned on meanwhile: the warning and the explanation go.
        row.setState(infoRowsIPad(), WiFiConnections::on);
        EXPECT_EQ(row.row()->valueText(), "On");
        EXPECT_TRUE(row.explanation()->isHidden());
        EXPECT_TRUE(row.row()->valueSymbol()->isHidden());
        EXPECT_NE(row.row()->value()->palette().color(QPalette::WindowText),
                  Theme::color(Theme::Color::orange));
    }
}

TEST(InfoTabWiFiRowTest, EveryDeviceButAnIPadIsCalledIPhone) {
    DeviceRecord watch("WATCH-1", "Wrist");
    watch.deviceClass = "Watch";
    watch.productType = "Watch7,1";
    DeviceRecord tv("TV-1", "Lounge");
    tv.deviceClass = "AppleTV";
    // noun() and explanationText() are called on the class, with no row made. A Watch and an Apple
    // TV both get "iPhone", so the wording turns on whether the device is an iPad, not on its real
    // kind.
    for (const auto& device : {watch, tv, readyUSBPhone("P", "Phone")}) {
        SCOPED_TRACE(device.name);
        EXPECT_EQ(WiFiConnectionsRow::noun(device), "iPhone");
        EXPECT_TRUE(WiFiConnectionsRow::explanationText(device).startsWith("This iPhone connects"));
    }
    EXPECT_EQ(WiFiConnectionsRow::noun(infoRowsIPad()), "iPad");
}

AndroidPhone infoRowsPhone(std::vector<InfoTabLink> links) {
    AndroidPhone phone("PHONE-1", std::move(links));
    phone.model = "Pixel 9";
    return phone;
}

TEST(InfoTabAndroidDetailsTest, TheConnectionSaysWhichLinksWorkAndWhatIsMissing) {
    const InfoTabLink usbOnline{true, "USB-SERIAL", InfoTabPhoneState::online};
    const InfoTabLink usbUnauthorized{true, "USB-SERIAL", InfoTabPhoneState::unauthorized};
    const InfoTabLink wifiOnline{false, "192.168.1.20:5555", InfoTabPhoneState::online};
    const InfoTabLink wifiConnecting{false, "192.168.1.20:5555", InfoTabPhoneState::connecting};
    // Has a serial of its own, different from the other Wi-Fi links', so beside wifiOnline it
    // stands for a second link, not another state of the same one.
    const InfoTabLink wifiUnauthorized{false, "192.168.1.21:5555", InfoTabPhoneState::unauthorized};
    const InfoTabLink wifiOffline{false, "192.168.1.20:5555", InfoTabPhoneState::offline};
    // Offline and known only by its mDNS name: no serial adb could use.
    const InfoTabLink wifiUnlisted{false, std::nullopt, InfoTabPhoneState::connecting};
    struct Case {
        const char* what;
        std::vector<InfoTabLink> links;
        const char* text;
    };
    // An online link is named by its way in. With USB online, a Wi-Fi link waiting for Allow is
    // mentioned even when another Wi-Fi link is online, and an offline one is mentioned too. A
    // connecting link beside USB stays unmentioned if it has a serial, giving "USB", but one
    // without a serial counts as offline, giving "USB · Wi-Fi offline". An empty list reads
    // "Offline".
    const std::vector<Case> cases{
        {"no links", {}, "Offline"},
        {"Wi-Fi only, online", {wifiOnline}, "Wi-Fi"},
        {"USB and Wi-Fi, both online", {usbOnline, wifiOnline}, "USB and Wi-Fi"},
        {"USB, Wi-Fi waiting for Allow",
         {usbOnline, wifiUnauthorized},
         "USB · Wi-Fi: tap Allow on the phone"},
        {"USB, one Wi-Fi waiting, another online",
         {usbOnline, wifiOnline, wifiUnauthorized},
         "USB · Wi-Fi: tap Allow on the phone"},
        {"USB, Wi-Fi offline", {usbOnline, wifiOffline}, "USB · Wi-Fi offline"},
        {"USB, Wi-Fi on its way", {usbOnline, wifiConnecting}, "USB"},
        {"USB, a Wi-Fi link adb can't use", {usbOnline, wifiUnlisted}, "USB · Wi-Fi offline"},
        {"USB alone", {usbOnline}, "USB"},
        {"Wi-Fi still connecting, no issue", {wifiConnecting}, "Wi-Fi (connecting)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AndroidPhoneDetails::connectionText(infoRowsPhone(c.links)).toStdString(), c.text);
    }
    // Only an unauthorized USB link: USB and the label of the phone's issue.
    const AndroidPhone waiting = infoRowsPhone({usbUnauthorized});
    ASSERT_TRUE(waiting.issue());
    const std::string label = waiting.issue()->label(DeviceRecord(waiting)).localized;
    // The expected text is built from the issue's own label, so this test doesn't fix its wording.
    // An empty label would let "USB ()" pass, which this check rules out.
    EXPECT_FALSE(label.empty());
    EXPECT_EQ(AndroidPhoneDetails::connectionText(waiting).toStdString(), "USB (" + label + ")");
}

TEST(InfoTabAndroidDetailsTest, TheRowsShowTheMakerSerialAndDisplayTheyHave) {
    qtApplication();
    AndroidPhone phone = infoRowsPhone({{true, "USB-SERIAL", InfoTabPhoneState::online},
                                        {false, "192.168.1.20:5555", InfoTabPhoneState::online}});
    phone.manufacturer = "samsung";
    AndroidDisplay display;
    display.pixels = {1080, 2400};
    display.density = 420;
    display.refreshRate = 119.88;
    phone.display = display;

    AndroidPhoneDetails details(phone);
    // Reads the four rows anew on each call and skips hidden ones, so one comparison covers which
    // rows show and what they say. The order is that of the list here, not of the layout.
    const auto rows = [&] {
        std::vector<std::pair<std::string, std::string>> shown;
        for (auto* row :
             {details.manufacturerRow(), details.connectionRow(), details.wifiRow(), details.displayRow()})
            if (!row->isHidden())
                shown.emplace_back(row->labelText().toStdString(), row->valueText().toStdString());
        return shown;
    };
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(rows(), (Rows{{"Manufacturer", "Samsung"},
                            {"Connection", "USB and Wi-Fi"},
                            {"Wi-Fi", "192.168.1.20:5555"},
                            {"Display", "1080×2400 · 420 dpi · 120 Hz"}}));
    // The serial is the user's to copy.
    EXPECT_TRUE(details.wifiRow()->value()->textInteractionFlags() & Qt::TextSelectableByMouse);

    // The cable pulled, its Wi-Fi gone: no serial; without a maker or display
    // their rows go; a USB vendor stands in for the maker.
    AndroidPhone plain = infoRowsPhone({{true, "USB-SERIAL", InfoTabPhoneState::online}});
    // setPhone() has to replace the whole set: what the first phone had and this one lacks must
    // disappear, or the old serial and display would stay beside the new phone's connection.
    details.setPhone(plain);
    EXPECT_EQ(rows(), (Rows{{"Connection", "USB"}}));
    // Capitals are evened out for names in one case: "GOOGLE" shows as "Google", just as "samsung"
    // became "Samsung" above.
    plain.usbVendor = "GOOGLE";
    details.setPhone(plain);
    EXPECT_EQ(rows(), (Rows{{"Manufacturer", "Google"}, {"Connection", "USB"}}));
    // The vendor is still set, so this also shows that the maker wins over it. Its inner capital
    // survives, so a mixed-case name isn't put through the same change as "GOOGLE".
    plain.manufacturer = "OnePlus";
    details.setPhone(plain);
    EXPECT_EQ(rows().front().second, "OnePlus");
}

TEST(InfoTabAndroidDetailsTest, TheDisplayDropsFractionsAndAnUnknownOrZeroRate) {
    struct Case {
        Size pixels;
        std::int64_t density;
        std::optional<double> rate;
        const char* text;
    };
    // Pixels are cut and the rate is rounded: 1440.9×3120.2 gives 1440×3120, while 60.5 gives 61,
    // 89.4 gives 89 and 119.88 gives 120. A missing rate and a rate of 0 both leave out the Hz
    // part with its separator.
    const std::vector<Case> cases{
        {{1080, 2400}, 420, 119.88, "1080×2400 · 420 dpi · 120 Hz"},
        {{1080, 2400}, 420, std::nullopt, "1080×2400 · 420 dpi"},
        {{1080, 2400}, 420, 0.0, "1080×2400 · 420 dpi"},
        {{1440.9, 3120.2}, 560, 60.5, "1440×3120 · 560 dpi · 61 Hz"},
        {{720, 1600}, 320, 89.4, "720×1600 · 320 dpi · 89 Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        AndroidDisplay display;
        display.pixels = c.pixels;
        display.density = c.density;
        display.refreshRate = c.rate;
        EXPECT_EQ(AndroidPhoneDetails::displayText(display).toStdString(), c.text);
    }
}

}  // namespace
}  // namespace tolvane

// A row's value is heard as what it says, its key beside it; the row is
// named by the key and says the value.
TEST(InfoTabRowTest, TheValueIsHeardAsItsWordsWithItsKeyBeside) {
    qtApplication();
    InfoTabRow row(QStringLiteral("Name"));
    row.setValue(QStringLiteral("Pixel 9"));
    auto* value = row.findChild<QLabel*>(QStringLiteral("value"));
    ASSERT_TRUE(value);
    // Asks for what a screen reader would get from the value label. Qt owns the interface, so it
    // is not deleted and can be read again after the label changes.
    auto* heard = QAccessible::queryAccessibleInterface(value);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->text(QAccessible::Name), "Pixel 9");
    EXPECT_EQ(heard->text(QAccessible::Description), "Name");
    EXPECT_EQ(row.accessibleName(), "Name");
    EXPECT_EQ(row.accessibleDescription(), "Pixel 9");
    row.setLabel(QStringLiteral("Model"));
    // The value isn't set again after setLabel(), so the new key has to reach the value label's
    // description by itself.
    EXPECT_EQ(heard->text(QAccessible::Description), "Model");
}
