#include "WebDebugProtocol.h"

#include <algorithm>

#include <asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "StepFailure.h"

namespace tolvane::bridge::webinspector {

using Json = nlohmann::json;

PlistDictionary parse(std::span<const std::uint8_t> bytes) {
    PropertyList value;
    try {
        value = PropertyList::read(bytes);
    } catch (const std::exception& error) {
        throw StepFailure(std::string("webinspector sent an unreadable message: ") + error.what());
    }
    const auto* dictionary = value.dictionary();
    if (!dictionary) throw StepFailure("webinspector sent a message that isn't a dictionary");
    return std::move(*const_cast<PlistDictionary*>(dictionary));
}

std::optional<std::string> string(const PlistDictionary& dictionary, std::string_view key) {
    const auto* value = dictionary.find(key);
    if (!value || !value->string()) return std::nullopt;
    return *value->string();
}

std::optional<std::int64_t> integer(const PropertyList& value) {
    const auto* number = value.integer();
    return number ? number->int64() : std::nullopt;
}

void MessageBuffer::append(std::span<const std::uint8_t> bytes) {
    // Taken bytes go once they are most of the buffer, so a long run of
    // small frames doesn't move the rest for each.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

namespace {

// Whether the awaiting operation was cancelled (a deadline raced it): its
// stream's failure then says nothing about the connection.
quellink::Awaitable<bool> cancelledHere() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

Message messageOf(PlistDictionary dictionary) {
    Message message;
    if (auto selector = string(dictionary, "__selector")) message.selector = std::move(*selector);
    if (auto* argument = dictionary.find("__argument"); argument && argument->dictionary())
        message.argument = *argument->dictionary();
    return message;
}

// The data under the key, taken out of the dictionary; nothing (and the
// key dropped) when it holds something else.
std::optional<PropertyList::Data> takeData(PlistDictionary& dictionary, std::string_view key) {
    auto* value = dictionary.find(key);
    if (!value) return std::nullopt;
    std::optional<PropertyList::Data> data;
    if (value->data()) data = *value->data();
    dictionary.erase(key);
    return data;
}

}  // namespace

std::optional<Message> MessageBuffer::take(bool& broken) {
    for (;;) {
        const std::size_t waiting = buffer_.size() - start_;
        if (waiting < 4) return std::nullopt;
        const auto* at = buffer_.data() + start_;
        const std::uint64_t length = (std::uint64_t(at[0]) << 24) | (std::uint64_t(at[1]) << 16) |
                                     (std::uint64_t(at[2]) << 8) | std::uint64_t(at[3]);
        if (length > messageLimit) {
            broken = true;
            throw StepFailure(fmt::format("webinspector sent a {}-byte message", length));
        }
        if (waiting < length + 4) return std::nullopt;
        std::span<const std::uint8_t> body(at + 4, static_cast<std::size_t>(length));
        start_ += static_cast<std::size_t>(length) + 4;
        auto dictionary = parse(body);
        if (start_ == buffer_.size()) {
            buffer_.clear();
            start_ = 0;
        }

        if (auto piece = takeData(dictionary, "WIRPartialMessageKey")) {
            if (partial_.size() + piece->size() > messageLimit) {
                broken = true;
                partial_.clear();
                throw StepFailure("webinspector sent too large a message");
            }
            partial_.insert(partial_.end(), piece->begin(), piece->end());
            continue;
        }
        if (auto last = takeData(dictionary, "WIRFinalMessageKey")) {
            if (partial_.size() + last->size() > messageLimit) {
                broken = true;
                partial_.clear();
                throw StepFailure("webinspector sent too large a message");
            }
            partial_.insert(partial_.end(), last->begin(), last->end());
            auto joined = std::move(partial_);
            partial_.clear();
            return messageOf(parse(joined));
        }
        return messageOf(std::move(dictionary));
    }
}

std::vector<std::uint8_t> frame(const std::string& selector, const PlistDictionary& argument) {
    std::vector<std::uint8_t> body;
    try {
        body = PropertyList(PlistDictionary{{"__selector", selector}, {"__argument", argument}}).binary();
    } catch (const std::exception& error) {
        throw StepFailure(std::string("webinspector: ") + error.what());
    }
    std::vector<std::uint8_t> bytes(4 + body.size());
    const auto length = static_cast<std::uint32_t>(body.size());
    bytes[0] = static_cast<std::uint8_t>(length >> 24);
    bytes[1] = static_cast<std::uint8_t>(length >> 16);
    bytes[2] = static_cast<std::uint8_t>(length >> 8);
    bytes[3] = static_cast<std::uint8_t>(length);
    std::copy(body.begin(), body.end(), bytes.begin() + 4);
    return bytes;
}

Inspector::Inspector(quellink::OwnedStream stream, std::string connection)
    : stream_(std::move(stream)), connection_(std::move(connection)) {}

quellink::Awaitable<std::size_t> Inspector::onStream(quellink::Awaitable<std::size_t> operation) {
    std::string failure;
    std::exception_ptr raised;
    try {
        co_return co_await std::move(operation);
    } catch (const std::exception& error) {
        failure = error.what();
        raised = std::current_exception();
    }
    if (co_await cancelledHere()) std::rethrow_exception(raised);
    broken_ = true;
    throw StepFailure("webinspector: " + failure);
}

quellink::Awaitable<void> Inspector::send(const std::string& selector, PlistDictionary argument) {
    auto bytes = frame(selector, argument);
    auto write = [](quellink::ReadWrite& stream, std::vector<std::uint8_t> frame) -> quellink::Awaitable<std::size_t> {
        co_await quellink::writeAll(stream, frame);
        co_await stream.flush();
        co_return frame.size();
    };
    co_await onStream(write(*stream_, std::move(bytes)));
}

quellink::Awaitable<Message> Inspector::receive() {
    if (scratch_.empty()) scratch_.resize(65'536);
    for (;;) {
        if (auto message = received_.take(broken_)) co_return std::move(*message);
        const std::size_t got = co_await onStream(stream_->read(scratch_));
        if (got == 0) {
            broken_ = true;
            throw StepFailure("webinspectord closed the connection");
        }
        heard_ = true;
        received_.append(std::span<const std::uint8_t>(scratch_.data(), got));
    }
}

PlistDictionary Inspector::base(const std::string& app) const {
    return PlistDictionary{{"WIRConnectionIdentifierKey", connection_}, {"WIRApplicationIdentifierKey", app}};
}

namespace {

Json orNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

}  // namespace

App App::parse(const std::string& fallbackId, const PlistDictionary& entry) {
    App app;
    app.id = string(entry, "WIRApplicationIdentifierKey").value_or(fallbackId);
    app.bundleId = string(entry, "WIRApplicationBundleIdentifierKey");
    app.name = string(entry, "WIRApplicationNameKey");
    if (const auto* proxy = entry.find("WIRIsApplicationProxyKey"); proxy && proxy->boolean())
        app.proxy = *proxy->boolean();
    app.host = string(entry, "WIRHostApplicationIdentifierKey");
    if (const auto* active = entry.find("WIRIsApplicationActiveKey")) app.active = integer(*active);
    return app;
}

Json App::json() const {
    return Json{{"active", active ? Json(*active) : Json()},
                {"bundle_id", orNull(bundleId)},
                {"host", orNull(host)},
                {"id", id},
                {"name", orNull(name)},
                {"proxy", proxy}};
}

bool App::isWebkitProcess() const { return bundleId && bundleId->size() >= 8 && bundleId->starts_with("process-"); }

std::optional<Page> Page::parse(const std::string& app, const PlistDictionary& entry, const std::string& ownConnection) {
    const auto* number = entry.find("WIRPageIdentifierKey");
    if (!number) return std::nullopt;
    const auto id = integer(*number);
    if (!id || *id < 0) return std::nullopt;
    Page page;
    page.app = app;
    page.id = static_cast<std::uint64_t>(*id);
    page.type = string(entry, "WIRTypeKey").value_or("WIRTypeWeb");
    page.title = string(entry, "WIRTitleKey");
    page.url = string(entry, "WIRURLKey");
    const auto holder = string(entry, "WIRConnectionIdentifierKey");
    page.inUse = holder && *holder != ownConnection;
    return page;
}

Json Page::json() const {
    return Json{{"app", app}, {"id", id}, {"in_use", inUse}, {"title", orNull(title)}, {"type", type},
                {"url", orNull(url)}};
}

}  // namespace tolvane::bridge::webinspector
