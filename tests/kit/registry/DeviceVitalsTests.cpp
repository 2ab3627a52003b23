/*
 * Checks how a device's battery and storage readings are taken from the bridge's JSON reply and
 * turned into texts, a battery symbol and a used share. Each reading is optional, and one that is
 * absent or unusable drops out of the results without spoiling the others. Summaries are in
 * English for agents, while the battery detail follows the user's language. The language test
 * changes state shared by the whole process and has to put it back.
 */
#include "devicedata/DeviceVitals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "foundation/Localization.h"

using namespace tolvane;
using nlohmann::json;

namespace {

// Charging and plugged in are separate because either may be unknown, and each combination gives
// its own wording. Health, temperature, cycles and storage stay absent.
DeviceVitals battery(std::optional<std::int64_t> level, std::optional<bool> charging,
                     std::optional<bool> pluggedIn) {
    DeviceVitals v;
    v.batteryLevel = level;
    v.isCharging = charging;
    v.isPluggedIn = pluggedIn;
    return v;
}

}  // namespace

TEST(DeviceVitals, NothingKnownGivesNoTextsAndTheEmptyBattery) {
    DeviceVitals v;
    EXPECT_EQ(v.batterySummary(), std::nullopt);
    EXPECT_EQ(v.storageSummary(), std::nullopt);
    EXPECT_EQ(v.batteryDetail(), std::nullopt);
    // The symbol has no absent form: an unknown level looks like an empty battery.
    EXPECT_EQ(v.batterySymbol(), "battery.0percent");
    EXPECT_EQ(v.storageUsed(), std::nullopt);
}

TEST(DeviceVitals, BatterySummaryAndDetail) {
    auto everything = battery(85, true, true);
    everything.batteryHealth = 92;
    // Temperatures are shown with one decimal: 31.46 becomes 31.5 and 31.44 becomes 31.4.
    everything.batteryTemperature = 31.46;
    everything.batteryCycles = 412;
    auto cooler = battery(std::nullopt, std::nullopt, std::nullopt);
    cooler.batteryTemperature = 31.44;
    auto healthOnly = DeviceVitals();
    healthOnly.batteryHealth = 88;
    // The summary joins every known battery reading, while the detail holds just the power state
    // and the health. A level alone therefore gives the summary "40%" and no detail. Either flag
    // being false, with the other unknown, is enough for "on battery".
    struct Case {
        const char* what;
        DeviceVitals vitals;
        std::optional<std::string> summary, detail;
    } cases[] = {
        {"everything", everything, "85%, charging, health 92%, 31.5 °C, 412 cycles",
         "Charging \u00B7 health 92%"},
        {"plugged in, full", battery(100, false, true), "100%, plugged in, not charging", "Plugged in"},
        {"charging said false only", battery(40, false, std::nullopt), "40%, on battery", "On battery"},
        {"external said false only", battery(std::nullopt, std::nullopt, false), "on battery", "On battery"},
        {"no state", battery(40, std::nullopt, std::nullopt), "40%", std::nullopt},
        {"a temperature rounded down", cooler, "31.4 °C", std::nullopt},
        {"only the health", healthOnly, "health 88%", "health 88%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.vitals.batterySummary(), c.summary) << c.what;
        EXPECT_EQ(c.vitals.batteryDetail(), c.detail) << c.what;
    }
}

TEST(DeviceVitals, TheBatteryDetailIsInTheUsersLanguage) {
    // In the key, %@ takes the number and %% prints one percent sign, so 90 gives "Zustand 90 %".
    Localization::addTranslations("de", "Localizable",
                                  {{"Charging", "Lädt"}, {"health %@%%", "Zustand %@ %%"}});
    Localization::setLanguageForTesting("de");
    auto v = battery(50, true, std::nullopt);
    v.batteryHealth = 90;
    EXPECT_EQ(v.batteryDetail(), "Lädt \u00B7 Zustand 90 %");
    EXPECT_EQ(v.batterySummary(), "50%, charging, health 90%");  // agents read English
    // Both resets are needed, as later tests in this process expect the English detail.
    Localization::setLanguageForTesting("");
    Localization::clearTranslations();
}

// The level goes to the nearest quarter, and the cases sit on both sides of each border: 87 / 25 =
// 3.48 gives 75 percent, 88 / 25 = 3.52 gives 100.
TEST(DeviceVitals, BatterySymbolBuckets) {
    struct Case {
        std::int64_t level;
        const char* symbol;
    } cases[] = {{88, "battery.100percent"}, {87, "battery.75percent"}, {63, "battery.75percent"},
                 {62, "battery.50percent"},  {38, "battery.50percent"}, {37, "battery.25percent"},
                 {13, "battery.25percent"},  {12, "battery.0percent"}};
    for (const auto& c : cases)
        EXPECT_EQ(battery(c.level, false, false).batterySymbol(), c.symbol) << c.level;
    // Charging overrides the bucket, so 5% shows the full symbol with a bolt. It needs a known
    // level, though: without one the empty battery stays.
    EXPECT_EQ(battery(5, true, std::nullopt).batterySymbol(), "battery.100percent.bolt");
    EXPECT_EQ(battery(std::nullopt, true, std::nullopt).batterySymbol(), "battery.0percent");
}

TEST(DeviceVitals, StorageTextsAndUsedShare) {
    DeviceVitals v;
    v.storageAvailable = 12'345'678'901;
    // Sizes use decimal units, 1 GB being 10^9 bytes, with at most two decimals: 12,345,678,901
    // bytes give 12.35 GB, and 128 GB gets no trailing zeros.
    EXPECT_EQ(v.storageSummary(), "12.35 GB free");
    EXPECT_EQ(v.storageUsed(), std::nullopt);
    v.storageCapacity = 128'000'000'000;
    EXPECT_EQ(v.storageSummary(), "12.35 GB free of 128 GB");
    EXPECT_NEAR(*v.storageUsed(), 1 - 12'345'678'901.0 / 128'000'000'000.0, 1e-12);

    v.storageAvailable = 200'000'000'000;  // more free than there is
    // 1 - 200 / 128 would be -0.5625; the share is held at 0.
    EXPECT_EQ(v.storageUsed(), 0.0);
    v.storageCapacity = 0;
    // A capacity of zero gives no share, as there is nothing to divide by.
    EXPECT_EQ(v.storageUsed(), std::nullopt);
    v.storageAvailable.reset();
    v.storageCapacity = 64'000'000'000;
    // The summary is built around the free space, so the capacity alone gives none.
    EXPECT_EQ(v.storageSummary(), std::nullopt);
}

TEST(DeviceVitals, ReadFromTheBridgeReply) {
    DeviceVitals full(json::parse(R"({
        "battery": {"level": 85.9, "charging": true, "external": true, "health": 92, "temperature": 31.5, "cycles": 412.7},
        "storage": {"capacity": 128000000000, "available": 1.5e10},
        "other": 1})"));
    DeviceVitals expected;
    // Fractions are cut off, not rounded: 85.9 gives 85 and 412.7 gives 412. Whole numbers written
    // as 1.5e10 are accepted.
    expected.batteryLevel = 85;
    expected.isCharging = true;
    expected.isPluggedIn = true;
    expected.batteryHealth = 92;
    expected.batteryTemperature = 31.5;
    expected.batteryCycles = 412;
    expected.storageCapacity = 128'000'000'000;
    expected.storageAvailable = 15'000'000'000;
    EXPECT_EQ(full, expected);

    // Members of the wrong type leave their fields absent.
    DeviceVitals listBattery(
        json::parse(R"({"battery": [1, 2], "storage": {"capacity": 1000, "available": "500"}})"));
    // Battery and storage are read independently: a battery that is a list doesn't stop the
    // capacity from being read, and the string "500" is not converted.
    DeviceVitals onlyCapacity;
    onlyCapacity.storageCapacity = 1000;
    EXPECT_EQ(listBattery, onlyCapacity);
    DeviceVitals wrongTypes(json::parse(
        R"({"battery": {"level": "85", "charging": 1, "external": null, "health": [92], "temperature": {}, "cycles": false}})"));
    // Nothing is coerced: 1 is no boolean and false is no number.
    EXPECT_EQ(wrongTypes, DeviceVitals());
    EXPECT_EQ(DeviceVitals(json::array()), DeviceVitals());
    // 1e300 doesn't fit in 64 bits, so the level is left absent instead of being converted.
    EXPECT_EQ(DeviceVitals(json::parse(R"({"battery": {"level": 1e300}})")), DeviceVitals());
}

// Equality follows the floating-point rule that NaN differs from itself, so vitals holding one
// look changed at every comparison. Absent readings do compare equal.
TEST(DeviceVitals, ATemperatureThatIsNotANumberNeverEquals) {
    DeviceVitals a;
    a.batteryTemperature = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(a == a);
    EXPECT_EQ(DeviceVitals(), DeviceVitals());
}
