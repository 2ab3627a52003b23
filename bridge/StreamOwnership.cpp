#include "StreamOwnership.h"

#include <chrono>

#include "StepFailure.h"
#include "StreamControl.h"

namespace tolvane::bridge::stream {

namespace {

const PlistDictionary* childDictionary(const PlistDictionary* dictionary, std::string_view key) {
    if (!dictionary) return nullptr;
    const PropertyList* value = dictionary->find(key);
    return value ? value->dictionary() : nullptr;
}

// The client session identifier a status entry carries, when it reads.
std::optional<tolvane::Uuid> entrySession(const PropertyList& entry) {
    const PlistDictionary* id = childDictionary(
        childDictionary(childDictionary(entry.dictionary(), "connection"), "options"), "avcMediaStreamOptionClientSessionID");
    const PropertyList* uuid = id ? id->find("uuid") : nullptr;
    if (!uuid) return std::nullopt;
    if (const std::string* text = uuid->string()) return tolvane::Uuid::parse(*text);
    if (const PropertyList::Data* data = uuid->data(); data && data->size() == 16) {
        std::array<std::uint8_t, 16> bytes{};
        std::copy(data->begin(), data->end(), bytes.begin());
        return tolvane::Uuid(bytes);
    }
    return std::nullopt;
}

}  // namespace

const char* ownerName(Owner owner) {
    switch (owner) {
        case Owner::Us:
            return "Us";
        case Owner::Other:
            return "Other";
        case Owner::Nobody:
            break;
    }
    return "Nobody";
}

Owner owner(const PropertyList& status, const tolvane::Uuid& sessionId) {
    const PlistDictionary* top = status.dictionary();
    if (!top) return Owner::Other;
    const PropertyList* sessions = top->find("sessions");
    if (const PropertyList::Array* list = sessions ? sessions->array() : nullptr) {
        for (const PropertyList& entry : *list)
            if (entrySession(entry) == sessionId) return Owner::Us;
        return list->empty() ? Owner::Nobody : Owner::Other;
    }
    const PropertyList* running = top->find("running");
    if (const bool* flag = running ? running->boolean() : nullptr) return *flag ? Owner::Other : Owner::Nobody;
    return Owner::Other;
}

bool runsStreams(const PropertyList& status) {
    const PlistDictionary* top = status.dictionary();
    if (!top) return true;
    const PropertyList* sessions = top->find("sessions");
    if (const PropertyList::Array* list = sessions ? sessions->array() : nullptr) return !list->empty();
    const PropertyList* running = top->find("running");
    if (const bool* flag = running ? running->boolean() : nullptr) return *flag;
    return true;
}

quellink::Awaitable<void> stopIfOurs(StreamControl& control, const tolvane::Uuid& sessionId) {
    auto steps = [&]() -> quellink::Awaitable<void> {
        PropertyList status = co_await control.status();
        if (owner(status, sessionId) != Owner::Us) co_return;
        co_await control.stopAll();
        for (;;) {
            PropertyList again = co_await control.status();
            if (owner(again, sessionId) != Owner::Us) co_return;
            co_await quellink::sleepFor(std::chrono::milliseconds(50));
        }
    };
    quellink::Awaitable<void> bounded = steps();
    if (!co_await quellink::withTimeout(std::move(bounded), std::chrono::seconds(4)))
        throw StepFailure("stream stop timed out");
}

}  // namespace tolvane::bridge::stream
