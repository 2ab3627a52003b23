#include "MainKeyboard.h"

#include "HidClients.h"

namespace tolvane::quellink::hid {

namespace {

using xpc::XPCDictionary;
using xpc::XPCObject;
using Kind = MainKeyboardErrorKind;

constexpr std::int64_t keyboardUsagePage = 1;  // generic desktop
constexpr std::int64_t keyboardUsageId = 6;    // keyboard

constexpr const char* messages[] = {
    "mainKeyboard transport is unavailable",
    "mainKeyboard response is malformed",
    "mainKeyboard service was not visible after creation",
    "mainKeyboard service identity was ambiguous",
    "mainKeyboard metadata evidence was missing",
    "mainKeyboard metadata evidence was invalid",
    "mainKeyboard usage identity did not match",
    "mainKeyboard codable identity evidence was missing",
    "mainKeyboard virtual-service identity did not match",
    "mainKeyboard report descriptor identity did not match",
    "mainKeyboard constructor rollback failed",
    "mainKeyboard service is no longer active",
    "mainKeyboard usage is outside the supported report range",
    "mainKeyboard key is already pressed",
    "mainKeyboard key is not pressed",
    "mainKeyboard service remained registered after removal",
};

XPCDictionary typed(std::string_view kind, XPCObject value) {
    XPCDictionary out;
    out.set(std::string(kind), std::move(value));
    return out;
}

XPCDictionary usagePair(bool typedForm) {
    XPCDictionary pair;
    if (typedForm) {
        pair.set("DeviceUsage", XPCObject(typed("int", XPCObject(keyboardUsageId))));
        pair.set("DeviceUsagePage", XPCObject(typed("int", XPCObject(keyboardUsagePage))));
    } else {
        pair.set("DeviceUsage", XPCObject(keyboardUsageId));
        pair.set("DeviceUsagePage", XPCObject(keyboardUsagePage));
    }
    return pair;
}

XPCDictionary codableStorage() {
    XPCDictionary storage;
    storage.set("Manufacturer", XPCObject(typed("string", XPCObject(mainkeyboard::manufacturer))));
    storage.set("Product", XPCObject(typed("string", XPCObject(mainkeyboard::product))));
    storage.set("ProductID", XPCObject(typed("int", XPCObject(mainkeyboard::productId))));
    storage.set("VendorID", XPCObject(typed("int", XPCObject(mainkeyboard::vendorId))));
    storage.set("PrimaryUsage", XPCObject(typed("int", XPCObject(keyboardUsageId))));
    storage.set("PrimaryUsagePage", XPCObject(typed("int", XPCObject(keyboardUsagePage))));
    XPCObject::Array pairs;
    pairs.emplace_back(typed("dictionary", XPCObject(usagePair(true))));
    storage.set("DeviceUsagePairs", XPCObject(typed("array", XPCObject(std::move(pairs)))));
    storage.set("Transport", XPCObject(typed("string", XPCObject(mainkeyboard::transport))));
    XPCObject::Data descriptor(mainkeyboard::reportDescriptor.begin(), mainkeyboard::reportDescriptor.end());
    storage.set("ReportDescriptor", XPCObject(typed("data", XPCObject(std::move(descriptor)))));
    storage.set("UniversalControlVirtualService", XPCObject(typed("bool", XPCObject(true))));
    storage.set("_ServiceID", XPCObject(typed("uint", XPCObject(mainkeyboard::requestedServiceId))));
    return storage;
}

// An integer equal to `expected` exactly (a negative one never is).
bool isInteger(const PropertyList* value, std::uint64_t expected) {
    const PlistInteger* integer = value ? value->integer() : nullptr;
    return integer && !integer->isNegative() && integer->bits() == expected;
}

}  // namespace

const char* MainKeyboardError::what() const noexcept {
    auto index = static_cast<std::size_t>(kind_);
    return index < std::size(messages) ? messages[index] : "mainKeyboard error";
}

KeyboardUsage keyboardUsage(std::uint16_t usage) {
    auto checked = KeyboardUsage::create(usage);
    if (!checked) throw MainKeyboardError(Kind::UsageOutOfRange);
    return *checked;
}

XPCDictionary buildMainKeyboardCreateRequest() {
    XPCDictionary properties;
    XPCObject::Array pairs;
    pairs.emplace_back(usagePair(false));
    properties.set("DeviceUsagePairs", XPCObject(std::move(pairs)));
    properties.set("PrimaryUsage", XPCObject(static_cast<std::uint64_t>(keyboardUsageId)));
    properties.set("PrimaryUsagePage", XPCObject(static_cast<std::uint64_t>(keyboardUsagePage)));
    properties.set("Product", XPCObject(mainkeyboard::product));
    properties.set("ProductID", XPCObject(mainkeyboard::productId));
    properties.set("VendorID", XPCObject(mainkeyboard::vendorId));
    properties.set("_CoreDevice_codablePropertyStorage", XPCObject(codableStorage()));
    properties.set("_ServiceID", XPCObject(mainkeyboard::requestedServiceId));
    XPCDictionary argument;
    argument.set("_0", XPCObject(std::move(properties)));
    XPCDictionary payload;
    payload.set("createService", XPCObject(std::move(argument)));
    return universalHidRequest(XPCObject(std::move(payload)));
}

std::uint64_t parseCreatedMainKeyboardId(const PropertyList& reply) {
    const PlistDictionary* dictionary = reply.dictionary();
    const PropertyList* id = dictionary ? dictionary->find("serviceID") : nullptr;
    const PlistInteger* integer = id ? id->integer() : nullptr;
    if (!integer || integer->isNegative() || integer->bits() == 0) throw MainKeyboardError(Kind::MalformedResponse);
    return integer->bits();
}

const PropertyList* codableStorageValue(const PlistDictionary& storage, std::string_view key, std::string_view kind) {
    const PropertyList* entry = storage.find(key);
    const PlistDictionary* holder = entry ? entry->dictionary() : nullptr;
    return holder ? holder->find(kind) : nullptr;
}

void confirmMainKeyboardIdentity(const PropertyList& reply, std::uint64_t id) {
    const PlistDictionary* dictionary = reply.dictionary();
    const PropertyList* listed = dictionary ? dictionary->find("connectedServices") : nullptr;
    const PropertyList::Array* entries = listed ? listed->array() : nullptr;
    if (!entries || entries->size() > mainkeyboard::maxListedServices) throw MainKeyboardError(Kind::MalformedResponse);

    const PlistDictionary* found = nullptr;
    for (const PropertyList& each : *entries) {
        const PlistDictionary* entry = each.dictionary();
        if (!entry || !isInteger(entry->find("_ServiceID"), id)) continue;
        if (found) throw MainKeyboardError(Kind::AmbiguousIdentity);
        found = entry;
    }
    if (!found) throw MainKeyboardError(Kind::NotVisibleAfterCreation);

    if (!isInteger(found->find("PrimaryUsagePage"), keyboardUsagePage) ||
        !isInteger(found->find("PrimaryUsage"), keyboardUsageId))
        throw MainKeyboardError(Kind::UsageMismatch);
    const PropertyList* storageValue = found->find("_CoreDevice_codablePropertyStorage");
    const PlistDictionary* storage = storageValue ? storageValue->dictionary() : nullptr;
    if (!storage || !isInteger(codableStorageValue(*storage, "_ServiceID", "uint"), id))
        throw MainKeyboardError(Kind::CodableIdentityMissing);
    if (!isInteger(codableStorageValue(*storage, "PrimaryUsagePage", "int"), keyboardUsagePage) ||
        !isInteger(codableStorageValue(*storage, "PrimaryUsage", "int"), keyboardUsageId))
        throw MainKeyboardError(Kind::UsageMismatch);
    const PropertyList* virtualService = codableStorageValue(*storage, "UniversalControlVirtualService", "bool");
    if (!virtualService || !virtualService->boolean() || !*virtualService->boolean())
        throw MainKeyboardError(Kind::VirtualServiceMismatch);
    const PropertyList* descriptor = codableStorageValue(*storage, "ReportDescriptor", "data");
    if (!descriptor || !descriptor->data() ||
        !std::equal(descriptor->data()->begin(), descriptor->data()->end(), mainkeyboard::reportDescriptor.begin(),
                    mainkeyboard::reportDescriptor.end()))
        throw MainKeyboardError(Kind::ReportDescriptorMismatch);
    for (std::string_view key : {"Product", "Manufacturer"}) {
        const PropertyList* text = codableStorageValue(*storage, key, "string");
        if (!text || !text->string()) throw MainKeyboardError(Kind::MetadataMissing);
        if (!isListableName(*text->string())) throw MainKeyboardError(Kind::MetadataInvalid);
    }
}

XPCDictionary buildMainKeyboardServiceRequest(std::string_view operation, std::uint64_t serviceId) {
    XPCDictionary argument;
    argument.set("_0", XPCObject(serviceId));
    XPCDictionary payload;
    payload.set(std::string(operation), XPCObject(std::move(argument)));
    return universalHidRequest(XPCObject(std::move(payload)));
}

MainKeyboardBitmap pressedBitmap(const MainKeyboardService& keyboard) {
    MainKeyboardBitmap bitmap{};
    for (std::size_t usage = 1; usage <= KeyboardUsage::maximum; ++usage)
        if (keyboard.pressedKeys.test(usage)) bitmap[(usage - 1) / 8] |= static_cast<std::uint8_t>(1u << ((usage - 1) % 8));
    return bitmap;
}

}  // namespace tolvane::quellink::hid
