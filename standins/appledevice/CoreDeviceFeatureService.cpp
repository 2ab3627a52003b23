#include "CoreDeviceFeatureService.h"

#include <map>
#include <mutex>

namespace tolvane::appledevice {

namespace {

constexpr std::uint32_t wantingReplyFlag = 0x10000;
constexpr std::uint32_t replyStreamId = 3;

const std::string* stringAt(const PlistDictionary& dictionary, std::string_view key) {
    const auto* value = dictionary.find(key);
    return value ? value->string() : nullptr;
}

CoreDeviceRequest requestOf(const quellink::xpc::XPCObject& body) {
    CoreDeviceRequest request;
    request.body = body;
    const auto plist = body.toPlist();
    const auto* dictionary = plist.dictionary();
    if (!dictionary) return request;
    if (const auto* feature = stringAt(*dictionary, "CoreDevice.featureIdentifier"))
        request.feature = *feature;
    else if (const auto* raw = stringAt(*dictionary, "featureIdentifier"))
        request.feature = *raw;
    if (const auto* action = stringAt(*dictionary, "CoreDevice.actionIdentifier")) request.action = *action;
    if (const auto* input = dictionary->find("CoreDevice.input")) {
        const auto* inputDictionary = input->dictionary();
        const auto* actual = inputDictionary ? inputDictionary->find("actualInput") : nullptr;
        request.streaming = actual && inputDictionary->contains("streamProxy");
        request.input = request.streaming ? *actual : *input;
    } else if (const auto* payload = dictionary->find("payload")) {
        request.input = *payload;
    }
    return request;
}

}  // namespace

struct CoreDeviceFeatureService::State {
    mutable std::mutex mutex;
    std::map<std::string, Responder> responders;
    std::vector<CoreDeviceRequest> received;
};

CoreDeviceFeatureService::CoreDeviceFeatureService() : state_(std::make_shared<State>()) {}

void CoreDeviceFeatureService::on(const std::string& identifier, Responder responder) {
    std::lock_guard lock(state_->mutex);
    state_->responders[identifier] = std::move(responder);
}

std::vector<CoreDeviceRequest> CoreDeviceFeatureService::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

PlistDictionary CoreDeviceFeatureService::output(PropertyList value) {
    return PlistDictionary{{"CoreDevice.output", std::move(value)}};
}

PlistDictionary CoreDeviceFeatureService::error(const std::string& description, std::int64_t code) {
    PlistDictionary userInfo{{"NSLocalizedDescription", description}};
    PlistDictionary failure{{"domain", "com.apple.dt.CoreDeviceError"}, {"code", code}, {"userInfo", userInfo}};
    return PlistDictionary{{"CoreDevice.error", failure}};
}

PlistDictionary CoreDeviceFeatureService::pushing(PropertyList::Array elements) {
    PlistDictionary push{{"elements", std::move(elements)}};
    PlistDictionary status{{"pushing", push}};
    return PlistDictionary{{"CoreDevice.XPCMessageKey.sideChannelStatus", status}};
}

PlistDictionary CoreDeviceFeatureService::finishStreaming() {
    PlistDictionary status{{"finishStreaming", PlistDictionary()}};
    return PlistDictionary{{"CoreDevice.XPCMessageKey.sideChannelStatus", status}};
}

std::vector<PropertyList> CoreDeviceFeatureService::stream(const std::vector<PropertyList::Array>& batches) {
    std::vector<PropertyList> messages;
    for (const auto& batch : batches) messages.push_back(pushing(batch));
    messages.push_back(finishStreaming());
    return messages;
}

std::shared_ptr<RemoteXpcConnection::Handler> CoreDeviceFeatureService::handler() {
    class Handler : public RemoteXpcConnection::Handler {
    public:
        explicit Handler(std::shared_ptr<State> state) : state_(std::move(state)) {}

        void onMessage(RemoteXpcConnection& connection, std::uint32_t, const quellink::xpc::XPCMessage& message) override {
            if (!(message.flags & wantingReplyFlag) || !message.message) return;
            auto request = requestOf(*message.message);
            Responder responder;
            {
                std::lock_guard lock(state_->mutex);
                state_->received.push_back(request);
                const auto& key = request.action ? request.action : request.feature;
                if (key) {
                    auto found = state_->responders.find(*key);
                    if (found != state_->responders.end()) responder = found->second;
                }
            }
            std::vector<PropertyList> answers;
            if (responder) {
                answers = responder(request);
            } else {
                const auto name = request.action.value_or(request.feature.value_or("(none)"));
                answers.push_back(error("The requested feature or action " + name + " is not supported.", 2));
            }
            const auto id = message.messageId.value_or(0);
            for (const auto& answer : answers)
                connection.send(replyStreamId,
                                quellink::xpc::XPCMessage(xpcAnswerFlags, quellink::xpc::XPCObject::fromPlist(answer)), id);
        }

    private:
        std::shared_ptr<State> state_;
    };
    return std::make_shared<Handler>(state_);
}

}  // namespace tolvane::appledevice
