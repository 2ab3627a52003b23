#include "CoreDevicePasteboard.h"

#include "foundation/Text.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/ServiceErrors.h"

namespace tolvane::quellink::coredevice {

namespace {

bool validUtf8(const std::vector<std::uint8_t>& bytes) {
    return text::isValidUTF8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::int64_t> signedInteger(const PropertyList* value) {
    if (!value || !value->integer()) return std::nullopt;
    return value->integer()->int64();
}

PasteboardEntry entryOf(const std::string& type, const PropertyList& value) {
    PasteboardEntry entry{type, PasteboardEntry::Promised{}};
    const auto* fields = value.dictionary();
    if (!fields) return entry;
    if (const auto* data = fields->find("data"); data && data->data()) {
        entry.state = PasteboardEntry::Data{*data->data()};
    } else if (const auto* error = fields->find("error")) {
        entry.state = PasteboardEntry::Error{compactText(*error)};
    } else {
        entry.state = PasteboardEntry::Promised{signedInteger(fields->find("size"))};
    }
    return entry;
}

PasteboardItem itemOf(const PropertyList& value, std::size_t index) {
    PasteboardItem item;
    item.index = index;
    const auto* fields = value.dictionary();
    if (!fields) return item;
    if (const auto* types = fields->find("types"); types && types->array())
        for (const auto& type : *types->array())
            if (type.string()) item.typeIdentifiers.push_back(*type.string());
    if (const auto* data = fields->find("data"); data && data->dictionary())
        for (const auto& [type, representation] : *data->dictionary())
            item.entries.push_back(entryOf(type, representation));
    return item;
}

// The first entry of the item with exactly this identifier.
const PasteboardEntry* firstEntry(const PasteboardItem& item, std::string_view type) {
    for (const auto& entry : item.entries)
        if (entry.typeIdentifier == type) return &entry;
    return nullptr;
}

}  // namespace

DataInclusionPolicy DataInclusionPolicy::thresholdData(std::int64_t bytes) {
    return DataInclusionPolicy(Kind::thresholdData, bytes);
}

xpc::XPCObject DataInclusionPolicy::toXpc() const {
    static constexpr const char* names[] = {"allResolved", "allPromised", "matchSource", "promiseSecondary",
                                            "thresholdData"};
    xpc::XPCDictionary fields;
    if (kind_ == Kind::thresholdData) fields.set("bytes", xpc::XPCObject(bytes_));
    xpc::XPCDictionary form;
    form.set(names[static_cast<int>(kind_)], xpc::XPCObject(std::move(fields)));
    return xpc::XPCObject(std::move(form));
}

PasteboardSnapshot PasteboardSnapshot::fromMessage(const PropertyList& answer) {
    const auto* top = answer.dictionary();
    if (!top) throw coreDeviceError(CoreDeviceError{CoreDeviceErrorKind::MalformedField, "(root)"});
    const auto* nested = top->find("pasteboard");
    const auto& root = nested && nested->dictionary() ? *nested->dictionary() : *top;

    PasteboardSnapshot snapshot;
    if (const auto* metadata = root.find("metadata"); metadata && metadata->dictionary()) {
        const auto& fields = *metadata->dictionary();
        if (const auto* name = fields.find("pasteboardName"); name && name->string())
            snapshot.pasteboardName = *name->string();
        snapshot.changeCount = signedInteger(fields.find("changeCount"));
    }
    if (const auto* items = root.find("items"); items && items->array())
        for (const auto& item : *items->array()) snapshot.items.push_back(itemOf(item, snapshot.items.size()));
    return snapshot;
}

std::optional<std::string> PasteboardSnapshot::text() const {
    for (const auto& item : items)
        for (const auto type : pasteboardTextTypes) {
            const auto* entry = firstEntry(item, type);
            const auto* data = entry ? std::get_if<PasteboardEntry::Data>(&entry->state) : nullptr;
            if (data && validUtf8(data->bytes)) return std::string(data->bytes.begin(), data->bytes.end());
        }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::vector<std::uint8_t>>> PasteboardSnapshot::image() const {
    for (const auto& item : items)
        for (const auto type : pasteboardImageTypes) {
            const auto* entry = firstEntry(item, type);
            const auto* data = entry ? std::get_if<PasteboardEntry::Data>(&entry->state) : nullptr;
            if (data) return std::make_pair(std::string(type), data->bytes);
        }
    return std::nullopt;
}

std::vector<PromisedItem> PasteboardSnapshot::promisedItems() const {
    std::vector<PromisedItem> promised;
    for (const auto& item : items)
        for (const auto& entry : item.entries)
            if (const auto* promise = std::get_if<PasteboardEntry::Promised>(&entry.state))
                promised.push_back(PromisedItem{promise->advertisedSize, entry.typeIdentifier, item.index});
    return promised;
}

xpc::XPCDictionary pasteboardPullRequest(std::string_view pasteboardName, const DataInclusionPolicy& policy) {
    xpc::XPCDictionary request;
    request.set("command", xpc::XPCObject("PULL"));
    request.set("pasteboardName", xpc::toXpcValue(pasteboardName));
    request.set("dataPolicy", policy.toXpc());
    return request;
}

xpc::XPCDictionary pasteboardResolveRequest(std::string_view pasteboardName, std::int64_t itemIndex,
                                            std::string_view typeIdentifier) {
    xpc::XPCDictionary request;
    request.set("command", xpc::XPCObject("RESOLVE"));
    request.set("pasteboardName", xpc::toXpcValue(pasteboardName));
    request.set("itemIndex", xpc::XPCObject(itemIndex));
    request.set("type", xpc::toXpcValue(typeIdentifier));
    return request;
}

xpc::XPCDictionary pasteboardSetTextRequest(std::string_view pasteboardName, std::span<const std::uint8_t> text) {
    xpc::XPCObject::Array types;
    xpc::XPCDictionary data;
    for (const auto type : pasteboardTextTypes) {
        types.push_back(xpc::toXpcValue(type));
        xpc::XPCDictionary representation;
        representation.set("data", xpc::XPCObject(xpc::XPCObject::Data(text.begin(), text.end())));
        data.set(std::string(type), xpc::XPCObject(std::move(representation)));
    }
    xpc::XPCDictionary item;
    item.set("types", xpc::XPCObject(std::move(types)));
    item.set("data", xpc::XPCObject(std::move(data)));
    xpc::XPCDictionary request;
    request.set("command", xpc::XPCObject("SET"));
    request.set("pasteboardName", xpc::toXpcValue(pasteboardName));
    request.set("items", xpc::XPCObject(xpc::XPCObject::Array{xpc::XPCObject(std::move(item))}));
    request.set("sourceMetadata", xpc::XPCObject(xpc::XPCNull{}));
    return request;
}

Awaitable<PasteboardServiceClient> PasteboardServiceClient::fromStream(OwnedStream stream) {
    co_return PasteboardServiceClient(co_await CoreDeviceServiceClient::create(std::move(stream)));
}

Awaitable<PropertyList> PasteboardServiceClient::exchange(xpc::XPCDictionary request) {
    auto& remote = inner_.remoteXpc();
    co_await remote.sendObject(xpc::XPCObject(std::move(request)), true);
    co_return co_await remote.recvFromChannel(xpc::RemoteXpcClient::replyStream);
}

Awaitable<PropertyList> PasteboardServiceClient::getWithPolicy(std::string_view pasteboardName,
                                                               const DataInclusionPolicy& policy) {
    co_return co_await exchange(pasteboardPullRequest(pasteboardName, policy));
}

Awaitable<std::optional<std::vector<std::uint8_t>>> PasteboardServiceClient::resolve(std::string_view pasteboardName,
                                                                                     std::int64_t itemIndex,
                                                                                     std::string_view typeIdentifier) {
    const auto answer = co_await exchange(pasteboardResolveRequest(pasteboardName, itemIndex, typeIdentifier));
    const auto* fields = answer.dictionary();
    const auto* data = fields ? fields->find("data") : nullptr;
    if (!data || !data->data()) co_return std::nullopt;
    co_return *data->data();
}

Awaitable<void> PasteboardServiceClient::setText(std::string_view pasteboardName, std::span<const std::uint8_t> text) {
    co_await exchange(pasteboardSetTextRequest(pasteboardName, text));
}

}  // namespace tolvane::quellink::coredevice
