#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "protocols/hid/MainKeyboard.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::quellink::hid {
namespace {

using xpc::XPCObject;

// The code a check throws, or -1 when it passes.
int codeOf(const std::function<void()>& check) {
    try {
        check();
    } catch (const MainKeyboardError& error) {
        return error.code();
    }
    return -1;
}

// The keyboard as the device lists it after creating it: the creation
// request's properties with the service id the device gave it.
PlistDictionary listedKeyboard(std::uint64_t id) {
    XPCObject request(buildMainKeyboardCreateRequest());
    PropertyList plist = request.toPlist();
    PlistDictionary properties = *plist.dictionary()
                                      ->find("payload")
                                      ->dictionary()
                                      ->find("createService")
                                      ->dictionary()
                                      ->find("_0")
                                      ->dictionary();
    properties.set("_ServiceID", PropertyList(id));
    PlistDictionary storage = *properties.find("_CoreDevice_codablePropertyStorage")->dictionary();
    storage.set("_ServiceID", PropertyList(PlistDictionary{{"uint", PropertyList(id)}}));
    properties.set("_CoreDevice_codablePropertyStorage", PropertyList(storage));
    return properties;
}

PropertyList listing(std::vector<PlistDictionary> entries) {
    PropertyList::Array array;
    for (auto& entry : entries) array.push_back(PropertyList(std::move(entry)));
    return PropertyList(PlistDictionary{{"connectedServices", PropertyList(std::move(array))}});
}

// The keyboard with one typed storage entry replaced (or removed).
PlistDictionary withStorage(std::uint64_t id, const std::string& key, std::optional<PropertyList> value) {
    PlistDictionary keyboard = listedKeyboard(id);
    PlistDictionary storage = *keyboard.find("_CoreDevice_codablePropertyStorage")->dictionary();
    if (value) {
        storage.set(key, *value);
    } else {
        PlistDictionary kept;
        for (const auto& [name, entry] : storage)
            if (name != key) kept.set(name, entry);
        storage = kept;
    }
    keyboard.set("_CoreDevice_codablePropertyStorage", PropertyList(storage));
    return keyboard;
}

PropertyList typed(const char* kind, PropertyList value) { return PropertyList(PlistDictionary{{kind, std::move(value)}}); }

TEST(MainKeyboard, TheCreationRequestCarriesTheDescriptorAndTypedProperties) {
    std::string debug = XPCObject(buildMainKeyboardCreateRequest()).debugText();
    std::string descriptor;
    for (std::uint8_t byte : mainkeyboard::reportDescriptor) descriptor += (descriptor.empty() ? "" : ", ") + std::to_string(byte);
    EXPECT_EQ(debug,
              R"(Dictionary({"featureIdentifier": String("com.apple.coredevice.feature.remote.universalhidservice"), "messageType": String("Request"), "payload": Dictionary({"createService": Dictionary({"_0": Dictionary({)"
              R"("DeviceUsagePairs": Array([Dictionary({"DeviceUsage": Int64(6), "DeviceUsagePage": Int64(1)})]), "PrimaryUsage": UInt64(6), "PrimaryUsagePage": UInt64(1), "Product": String("quellink mainKeyboard"), "ProductID": Int64(592), "VendorID": Int64(1452), )"
              R"("_CoreDevice_codablePropertyStorage": Dictionary({"Manufacturer": Dictionary({"string": String("quellink")}), "Product": Dictionary({"string": String("quellink mainKeyboard")}), "ProductID": Dictionary({"int": Int64(592)}), "VendorID": Dictionary({"int": Int64(1452)}), "PrimaryUsage": Dictionary({"int": Int64(6)}), "PrimaryUsagePage": Dictionary({"int": Int64(1)}), )"
              R"("DeviceUsagePairs": Dictionary({"array": Array([Dictionary({"dictionary": Dictionary({"DeviceUsage": Dictionary({"int": Int64(6)}), "DeviceUsagePage": Dictionary({"int": Int64(1)})})})])}), "Transport": Dictionary({"string": String("USB")}), )"
              R"("ReportDescriptor": Dictionary({"data": Data([)" + descriptor + R"(])}), "UniversalControlVirtualService": Dictionary({"bool": Bool(true)}), "_ServiceID": Dictionary({"uint": UInt64(4294975489)})}), "_ServiceID": UInt64(4294975489)})})})}))");
    EXPECT_EQ(mainkeyboard::reportDescriptor.size(), 56u);
    EXPECT_EQ(XPCObject(buildMainKeyboardServiceRequest("removeService", 77)).debugText(),
              R"(Dictionary({"featureIdentifier": String("com.apple.coredevice.feature.remote.universalhidservice"), "messageType": String("Request"), "payload": Dictionary({"removeService": Dictionary({"_0": UInt64(77)})})}))");
}

TEST(MainKeyboard, TheCreatedIdMustBeAPositiveInteger) {
    auto parse = [](PropertyList id) {
        return codeOf([&] { parseCreatedMainKeyboardId(PropertyList(PlistDictionary{{"serviceID", std::move(id)}})); });
    };
    EXPECT_EQ(parse(PropertyList(0)), 1);
    EXPECT_EQ(parse(PropertyList(-5)), 1);
    EXPECT_EQ(parse(PropertyList("7")), 1);
    EXPECT_EQ(codeOf([] { parseCreatedMainKeyboardId(PropertyList(PlistDictionary{})); }), 1);
    EXPECT_EQ(parseCreatedMainKeyboardId(PropertyList(PlistDictionary{{"serviceID", PropertyList(4294975489)}})),
              4294975489u);
}

TEST(MainKeyboard, TheListedKeyboardMustBeTheOneCreated) {
    constexpr std::uint64_t id = 4294975489;
    std::vector<std::uint8_t> changed(mainkeyboard::reportDescriptor.begin(), mainkeyboard::reportDescriptor.end());
    changed.back() ^= 1;
    PlistDictionary plainUsage = listedKeyboard(id);
    plainUsage.set("PrimaryUsage", PropertyList(2));
    PlistDictionary noStorage = listedKeyboard(id);
    noStorage.set("_CoreDevice_codablePropertyStorage", PropertyList(1));
    PropertyList::Array tooMany(257, PropertyList(1));
    struct Case {
        const char* what;
        PropertyList reply;
        int code;
    };
    const Case cases[] = {
        {"listed once as created", listing({listedKeyboard(id)}), -1},
        {"listed beside other entries", listing({PlistDictionary{{"_ServiceID", PropertyList(5)}}, listedKeyboard(id)}), -1},
        {"another manufacturer in plain text", listing({withStorage(id, "Manufacturer", typed("string", PropertyList("acme")))}), -1},
        {"no list", PropertyList(PlistDictionary{}), 1},
        {"257 entries", PropertyList(PlistDictionary{{"connectedServices", PropertyList(tooMany)}}), 1},
        {"an empty list", listing({}), 2},
        {"only other services", listing({listedKeyboard(id + 1)}), 2},
        {"listed twice", listing({listedKeyboard(id), listedKeyboard(id)}), 3},
        {"a wrong plain usage", listing({plainUsage}), 6},
        {"no typed storage", listing({noStorage}), 7},
        {"a typed id that differs", listing({withStorage(id, "_ServiceID", typed("uint", PropertyList(id + 1)))}), 7},
        {"a wrong typed usage page", listing({withStorage(id, "PrimaryUsagePage", typed("int", PropertyList(12)))}), 6},
        {"no virtual service mark", listing({withStorage(id, "UniversalControlVirtualService", typed("bool", PropertyList(false)))}), 8},
        {"another descriptor", listing({withStorage(id, "ReportDescriptor", typed("data", PropertyList(changed)))}), 9},
        {"no product", listing({withStorage(id, "Product", std::nullopt)}), 4},
        {"an empty product", listing({withStorage(id, "Product", typed("string", PropertyList("")))}), 5},
        {"a control character in the manufacturer", listing({withStorage(id, "Manufacturer", typed("string", PropertyList("a\tb")))}), 5},
    };
    for (const Case& c : cases) EXPECT_EQ(codeOf([&] { confirmMainKeyboardIdentity(c.reply, id); }), c.code) << c.what;
}

TEST(MainKeyboard, UsagesAndPressedKeys) {
    for (std::uint16_t usage : {0, 232, 0xFFFF}) EXPECT_EQ(codeOf([&] { keyboardUsage(usage); }), 12) << usage;
    EXPECT_EQ(keyboardUsage(1).value(), 1);
    EXPECT_EQ(keyboardUsage(231).value(), 231);
    EXPECT_STREQ(MainKeyboardError(MainKeyboardErrorKind::UsageOutOfRange).what(),
                 "mainKeyboard usage is outside the supported report range");
    EXPECT_STREQ(MainKeyboardError(MainKeyboardErrorKind::StillRegistered).what(),
                 "mainKeyboard service remained registered after removal");

    MainKeyboardService keyboard;
    EXPECT_EQ(keyboard.pressedCount(), 0u);
    EXPECT_EQ(pressedBitmap(keyboard), MainKeyboardBitmap{});
    keyboard.pressedKeys.set(1);
    keyboard.pressedKeys.set(9);
    keyboard.pressedKeys.set(231);
    MainKeyboardBitmap expected{};
    expected[0] = 0x01;   // usage 1 is bit 0
    expected[1] = 0x01;   // usage 9 is bit 8
    expected[28] = 0x40;  // usage 231 is bit 230
    EXPECT_EQ(pressedBitmap(keyboard), expected);
    EXPECT_EQ(keyboard.pressedCount(), 3u);
}

}  // namespace
}  // namespace tolvane::quellink::hid
