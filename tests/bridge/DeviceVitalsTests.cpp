#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "VitalsTask.h"
#include "QuellinkFailure.h"

namespace tolvane::bridge::files {
namespace {

using Json = nlohmann::json;

PropertyList integer(std::int64_t value) { return PlistInteger::fromSigned(value); }

TEST(DeviceVitals, BatteryAndStorageFollowTheIntegerRule) {
    struct Case {
        const char* name;
        PlistDictionary battery;
        Json expected;
    };
    const Case battery[] = {
        {"full reading", {{"BatteryCurrentCapacity", integer(76)}, {"BatteryIsCharging", true}, {"ExternalConnected", false}},
         {{"level", 76}, {"charging", true}, {"external", false}}},
        {"above 100", {{"BatteryCurrentCapacity", integer(120)}}, {{"level", 100}}},
        {"negative", {{"BatteryCurrentCapacity", integer(-5)}}, {{"level", 0}}},
        {"largest unsigned", {{"BatteryCurrentCapacity", PlistInteger::fromUnsigned(UINT64_MAX)}}, {{"level", 100}}},
        {"wrong kinds", {{"BatteryCurrentCapacity", "80"}, {"BatteryIsCharging", integer(1)}, {"ExternalConnected", "yes"}},
         Json::object()},
        {"empty", {}, Json::object()},
    };
    for (const auto& c : battery) EXPECT_EQ(batteryJson(c.battery), c.expected) << c.name;

    const Case storage[] = {
        {"first keys", {{"TotalDiskCapacity", integer(256)}, {"TotalDataCapacity", integer(245)},
                        {"AmountDataAvailable", integer(98)}, {"TotalDataAvailable", integer(101)}},
         {{"capacity", 256}, {"available", 98}}},
        {"fallbacks", {{"TotalDataCapacity", integer(245)}, {"TotalDataAvailable", integer(101)}},
         {{"capacity", 245}, {"available", 101}}},
        // -1 is present by the rule (as 0), so the fallback is not consulted.
        {"negative first", {{"TotalDiskCapacity", integer(-1)}, {"TotalDataCapacity", integer(245)}}, {{"capacity", 0}}},
        {"text first", {{"TotalDiskCapacity", "256"}, {"TotalDataCapacity", integer(245)}}, {{"capacity", 245}}},
        {"empty", {}, Json::object()},
    };
    for (const auto& c : storage) EXPECT_EQ(storageJson(c.battery), c.expected) << c.name;
}

TEST(DeviceVitals, PowerSourceHealthTemperatureAndCycles) {
    auto withData = [](PlistDictionary top, PlistDictionary data) {
        top.set("BatteryData", std::move(data));
        return top;
    };
    struct Case {
        const char* name;
        PlistDictionary entry;
        Json expected;
    };
    const Case cases[] = {
        {"percent above 100", {{"MaximumCapacityPercent", integer(104)}}, {{"health", 100}}},
        {"computed", withData({}, {{"DesignCapacity", integer(3000)}, {"NominalChargeCapacity", integer(2550)}}),
         {{"health", 85}}},
        {"rounds half up", withData({}, {{"DesignCapacity", integer(3000)}, {"NominalChargeCapacity", integer(2985)}}),
         {{"health", 100}}},
        {"design 0", withData({}, {{"DesignCapacity", integer(0)}, {"NominalChargeCapacity", integer(2550)}}),
         Json::object()},
        {"no full capacity", withData({}, {{"DesignCapacity", integer(3000)}}), Json::object()},
        {"raw max as last resort", {{"DesignCapacity", integer(2000)}, {"AppleRawMaxCapacity", integer(1000)}},
         {{"health", 50}}},
        {"battery data wins for health",
         withData({{"MaximumCapacityPercent", integer(70)}}, {{"MaximumCapacityPercent", integer(90)}}),
         {{"health", 90}}},
        {"top level wins for cycles", withData({{"CycleCount", integer(312)}}, {{"CycleCount", integer(310)}}),
         {{"cycles", 312}}},
        {"cycles from battery data", withData({}, {{"CycleCount", integer(7)}}), {{"cycles", 7}}},
        {"temperature rounds", {{"Temperature", integer(3055)}}, {{"temperature", 30.6}}},
        {"temperature down", {{"Temperature", integer(3054)}}, {{"temperature", 30.5}}},
        {"temperature 0", {{"Temperature", integer(0)}}, Json::object()},
        {"temperature 10000", {{"Temperature", integer(10000)}}, Json::object()},
        {"temperature negative", {{"Temperature", integer(-300)}}, Json::object()},
        {"temperature only at top", withData({}, {{"Temperature", integer(3000)}}), Json::object()},
        {"huge capacity doesn't overflow",
         {{"DesignCapacity", integer(3)}, {"NominalChargeCapacity", PlistInteger::fromUnsigned(UINT64_MAX)}},
         {{"health", 100}}},
    };
    for (const auto& c : cases) EXPECT_EQ(powerSourceJson(c.entry), c.expected) << c.name;
}

TEST(DeviceVitals, PowerSourceEntryNeedsSuccessAndBothDictionaries) {
    const PlistDictionary entry{{"CycleCount", integer(1)}};
    EXPECT_EQ(powerSourceEntry({{"Status", "Success"}, {"Diagnostics", PlistDictionary{{"IORegistry", entry}}}}), entry);
    EXPECT_EQ(powerSourceEntry({{"Status", "Success"}}), std::nullopt);
    EXPECT_EQ(powerSourceEntry({{"Status", "Success"}, {"Diagnostics", PlistDictionary{{"IORegistry", "x"}}}}),
              std::nullopt);
    for (const PlistDictionary& answer : {PlistDictionary{}, PlistDictionary{{"Status", "Failure"}}}) {
        auto failure = ::tolvane::testing::quellinkFailure([&] { powerSourceEntry(answer); });
        EXPECT_EQ(failure.debugText(), "UnexpectedResponse(\"missing or non-Success Status in IORegistry response\")");
    }
}

}  // namespace
}  // namespace tolvane::bridge::files
