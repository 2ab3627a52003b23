// App-state announcements from a device, read by the app-state feed: the
// input is the archived argument of one "applicationStateNotification:"
// message (the archive alone, then after an argument that is not one).
// Whatever reads as an app state writes an event text that reads back as
// exactly its four members.
#include <nlohmann/json.hpp>

#include "AppFeed.h"
#include "fuzz/FuzzSupport.h"
#include "protocols/dtx/DtxMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    namespace dtx = quellink::dtx;
    const dtx::ByteString bytes(data, data + size);
    std::optional<bridge::apps::AppState> first;
    for (int round = 0; round < 2; ++round) {
        dtx::Message message;
        message.data = PropertyList("applicationStateNotification:");
        message.aux = dtx::Aux{};
        if (round == 1) message.aux->values.push_back(dtx::AuxValue::i64(1));
        message.aux->values.push_back(dtx::AuxValue::array(bytes));
        const auto state = bridge::apps::appState(message);
        if (round == 0) first = state;
        fuzz::check(state == first, "an argument that is no archive changes nothing");
        if (!state) continue;
        const auto event = nlohmann::json::parse(state->json(), nullptr, false);
        fuzz::check(event.is_object() && event.size() == 4, "the event has its four members");
        fuzz::check(event["pid"] == state->pid, "the event's pid is the state's");
        fuzz::check(event["path"].is_string() && event["state"].is_string() && event["name"].is_string(),
                    "the event's texts are texts");
    }
    return 0;
}
