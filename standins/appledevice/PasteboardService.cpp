#include "appledevice/PasteboardService.h"

#include "appledevice/DeviceState.h"
#include "appledevice/TunnelServices.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::appledevice {

namespace {

constexpr std::uint32_t pasteboardReplyStream = 3;
constexpr std::uint32_t pasteboardWantsReply = 0x10000;
const char* const pasteboardTextTypeNames[] = {"public.utf8-plain-text", "public.plain-text", "public.text"};

const std::string* textField(const PlistDictionary& fields, const char* key) {
    const auto* value = fields.find(key);
    return value ? value->string() : nullptr;
}

// Whether a representation goes inline under the host's policy: the
// policy's one key names it ({"thresholdData": {"bytes": n}} sends what
// is at most n bytes).
bool sentInline(const PlistDictionary* policy, const PasteboardRepresentation& representation, std::size_t position) {
    if (!policy || policy->empty()) return !representation.promised;
    const auto& [name, fields] = *policy->begin();
    if (name == "allResolved") return true;
    if (name == "allPromised") return false;
    if (name == "promiseSecondary") return position == 0;
    if (name == "thresholdData") {
        const auto* options = fields.dictionary();
        const auto* bytes = options ? options->find("bytes") : nullptr;
        const auto limit = bytes ? bytes->int64() : std::nullopt;
        return limit && static_cast<std::int64_t>(representation.bytes.size()) <= *limit;
    }
    return !representation.promised;  // matchSource
}

PlistDictionary pullAnswer(const DevicePasteboard& pasteboard, const std::string& name, const PlistDictionary* policy) {
    PropertyList::Array items;
    if (name == DevicePasteboard::generalName)
        for (const auto& item : pasteboard.items()) {
            PropertyList::Array types;
            PlistDictionary data;
            for (std::size_t at = 0; at < item.size(); ++at) {
                const auto& representation = item[at];
                types.push_back(representation.typeIdentifier);
                if (sentInline(policy, representation, at))
                    data.set(representation.typeIdentifier, PlistDictionary{{"data", representation.bytes}});
                else
                    data.set(representation.typeIdentifier,
                             PlistDictionary{{"size", static_cast<std::int64_t>(representation.bytes.size())}});
            }
            items.push_back(PlistDictionary{{"types", std::move(types)}, {"data", std::move(data)}});
        }
    PlistDictionary metadata{{"pasteboardName", name}, {"changeCount", pasteboard.changeCount()}};
    return PlistDictionary{{"pasteboard", PlistDictionary{{"metadata", metadata}, {"items", std::move(items)}}}};
}

PlistDictionary resolveAnswer(const DevicePasteboard& pasteboard, const PlistDictionary& request) {
    const auto* index = request.find("itemIndex");
    const auto* type = textField(request, "type");
    const auto items = pasteboard.items();
    const auto at = index ? index->int64() : std::nullopt;
    if (at && type && *at >= 0 && static_cast<std::size_t>(*at) < items.size())
        for (const auto& representation : items[static_cast<std::size_t>(*at)])
            if (representation.typeIdentifier == *type) return PlistDictionary{{"data", representation.bytes}};
    return PlistDictionary{{"error", "No such item or type on the pasteboard."}};
}

PlistDictionary setAnswer(DevicePasteboard& pasteboard, const PlistDictionary& request) {
    const auto* items = request.find("items");
    if (!items || !items->array()) return PlistDictionary{{"error", "SET needs items."}};
    PasteboardContent content;
    for (const auto& item : *items->array()) {
        const auto* fields = item.dictionary();
        const auto* data = fields ? fields->find("data") : nullptr;
        if (!data || !data->dictionary()) continue;
        std::vector<PasteboardRepresentation> representations;
        for (const auto& [type, value] : *data->dictionary()) {
            const auto* representation = value.dictionary();
            const auto* bytes = representation ? representation->find("data") : nullptr;
            if (bytes && bytes->data()) representations.push_back({type, *bytes->data(), false});
        }
        content.push_back(std::move(representations));
    }
    pasteboard.setItems(std::move(content));
    return PlistDictionary{{"changeCount", pasteboard.changeCount()}};
}

class PasteboardHandler : public RemoteXpcConnection::Handler {
  public:
    explicit PasteboardHandler(DevicePasteboard& pasteboard) : pasteboard_(pasteboard) {}

    void onMessage(RemoteXpcConnection& connection, std::uint32_t, const quellink::xpc::XPCMessage& message) override {
        if (!(message.flags & pasteboardWantsReply) || !message.message) return;
        const auto body = message.message->toPlist();
        const auto* request = body.dictionary();
        if (!request) return;
        const auto* command = textField(*request, "command");
        const auto* name = textField(*request, "pasteboardName");
        PlistDictionary answer;
        if (!command || !name) {
            answer.set("error", "A request needs a command and a pasteboard name.");
        } else if (*command == "PULL") {
            const auto* policy = request->find("dataPolicy");
            answer = pullAnswer(pasteboard_, *name, policy ? policy->dictionary() : nullptr);
        } else if (*command == "RESOLVE") {
            answer = resolveAnswer(pasteboard_, *request);
        } else if (*command == "SET") {
            answer = setAnswer(pasteboard_, *request);
        } else {
            answer.set("error", "Unknown pasteboard command " + *command + ".");
        }
        connection.sendDictionary(pasteboardReplyStream, answer, message.messageId.value_or(0));
    }

  private:
    DevicePasteboard& pasteboard_;
};

const TunnelServiceRegistration pasteboardService{
    {"com.apple.coredevice.pasteboardservice",
     {coreDeviceEntitlement, 0, true, {}, 1},
     [](TunnelContext& context) { return pasteboardHandler(context.device.pasteboard()); },
     {},
     false}};

}  // namespace

DevicePasteboard::DevicePasteboard() = default;

PasteboardContent DevicePasteboard::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

void DevicePasteboard::setItems(PasteboardContent items) {
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
    ++changeCount_;
}

void DevicePasteboard::setText(const std::string& text) {
    std::vector<PasteboardRepresentation> item;
    for (const char* type : pasteboardTextTypeNames)
        item.push_back({type, std::vector<std::uint8_t>(text.begin(), text.end()), false});
    setItems({std::move(item)});
}

std::optional<std::string> DevicePasteboard::text() const {
    std::lock_guard lock(mutex_);
    for (const auto& item : items_)
        for (const auto& representation : item)
            if (representation.typeIdentifier == "public.utf8-plain-text")
                return std::string(representation.bytes.begin(), representation.bytes.end());
    return std::nullopt;
}

std::int64_t DevicePasteboard::changeCount() const {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

std::shared_ptr<RemoteXpcConnection::Handler> pasteboardHandler(DevicePasteboard& pasteboard) {
    return std::make_shared<PasteboardHandler>(pasteboard);
}

}  // namespace tolvane::appledevice
