#include "Quellink.h"

#include <fmt/format.h>

#include <algorithm>

#include "DebugText.h"
#include "IoError.h"
#include "Log.h"
#include "PairingFile.h"
#include "TlsClientConfig.h"
#include "TlsStream.h"
#include "foundation/BigEndian.h"
#include "foundation/Text.h"

namespace tolvane::quellink {

namespace {

// Multi-line with four blanks per level, or all on one line ("compact").
void appendReadable(std::string& out, const PropertyList& value, int depth, bool compact) {
    const std::string indent = compact ? std::string() : std::string(4 * (depth + 1), ' ');
    const std::string closing = compact ? std::string() : std::string(4 * depth, ' ');
    const char* open = compact ? "" : "\n";
    const char* separator = compact ? ", " : ",\n";
    auto appendItems = [&](const auto& items, auto&& appendOne) {
        bool first = true;
        for (const auto& item : items) {
            if (compact && !first) out += separator;
            first = false;
            out += indent;
            appendOne(item);
            if (!compact) out += separator;
        }
    };
    switch (value.kind()) {
        case PropertyList::Kind::dictionary: {
            const auto& dict = *value.dictionary();
            if (dict.empty()) {
                out += "Dictionary({})";
                return;
            }
            out += std::string("Dictionary({") + open;
            appendItems(dict, [&](const auto& entry) {
                out += debugQuoted(entry.first) + ": ";
                appendReadable(out, entry.second, depth + 1, compact);
            });
            out += closing + "})";
            return;
        }
        case PropertyList::Kind::array: {
            const auto& items = *value.array();
            if (items.empty()) {
                out += "Array([])";
                return;
            }
            out += std::string("Array([") + open;
            appendItems(items, [&](const PropertyList& item) { appendReadable(out, item, depth + 1, compact); });
            out += closing + "])";
            return;
        }
        case PropertyList::Kind::string: out += "String(" + debugQuoted(*value.string()) + ")"; return;
        // Data can be a pairing record or a private key: its size only.
        case PropertyList::Kind::data: out += fmt::format("Data(<{} bytes>)", value.data()->size()); return;
        case PropertyList::Kind::date:
            out += fmt::format("Date({}.{:09})", value.date()->seconds, value.date()->nanoseconds);
            return;
        case PropertyList::Kind::integer: out += "Integer(" + value.integer()->decimal() + ")"; return;
        case PropertyList::Kind::real: out += fmt::format("Real({})", *value.real()); return;
        case PropertyList::Kind::boolean: out += *value.boolean() ? "Boolean(true)" : "Boolean(false)"; return;
        case PropertyList::Kind::uid: out += fmt::format("Uid({})", value.uid()->value); return;
    }
}

// The first key or string of the value that is no UTF-8.
std::optional<std::string> textThatIsNoUtf8(const PropertyList& value) {
    if (const auto* text = value.string()) {
        if (!text::isValidUTF8(*text)) return *text;
    } else if (const auto* dict = value.dictionary()) {
        for (const auto& [key, item] : *dict) {
            if (!text::isValidUTF8(key)) return key;
            if (auto found = textThatIsNoUtf8(item)) return found;
        }
    } else if (const auto* items = value.array()) {
        for (const auto& item : *items)
            if (auto found = textThatIsNoUtf8(item)) return found;
    }
    return std::nullopt;
}

}  // namespace

Awaitable<std::vector<std::uint8_t>> readFrameBody(ReadWrite& stream, std::size_t length) {
    constexpr std::size_t step = 256 * 1024;
    std::vector<std::uint8_t> body;
    while (body.size() < length) {
        const std::size_t have = body.size();
        body.resize(have + std::min(step, length - have));
        co_await readExact(stream, std::span(body).subspan(have));
    }
    co_return body;
}

std::string readableText(const PropertyList& value) {
    std::string out;
    appendReadable(out, value, 0, false);
    return out;
}

std::string compactText(const PropertyList& value) {
    std::string out;
    appendReadable(out, value, 0, true);
    return out;
}

QuellinkError plistError(const std::exception& error) {
    return QuellinkError::lowerLayer(QuellinkError::Kind::Plist, "Error(" + debugQuoted(error.what()) + ")",
                                     error.what());
}

std::optional<QuellinkError> deviceError(const PlistDictionary& answer) {
    const PropertyList* error = answer.find("Error");
    if (!error) return std::nullopt;
    std::string text;
    if (error->string()) {
        text = *error->string();
    } else if (error->integer()) {
        const PropertyList* errorString = answer.find("ErrorString");
        text = errorString && errorString->string() ? *errorString->string() : error->integer()->decimal();
    } else {
        log::error("Error is not a string or integer from read_plist: " + readableText(*error));
        return QuellinkError::unexpectedResponse("error value is not a string or integer");
    }
    if (auto kind = QuellinkError::fromDeviceErrorType(text, answer)) return kind;
    const PropertyList* description = answer.find("ErrorDescription");
    if (description && description->string())
        return QuellinkError(QuellinkError::Kind::UnknownErrorType, text + " (" + *description->string() + ")");
    return QuellinkError(QuellinkError::Kind::UnknownErrorType, text);
}

Quellink::Quellink(OwnedStream socket, std::string label) : socket_(std::move(socket)), label_(std::move(label)) {}
Quellink::Quellink(Quellink&&) noexcept = default;
Quellink& Quellink::operator=(Quellink&&) noexcept = default;
Quellink::~Quellink() = default;

ReadWrite& Quellink::stream() {
    if (!socket_) throw QuellinkError(QuellinkError::Kind::NoEstablishedConnection);
    return *socket_;
}

Awaitable<void> Quellink::sendPlist(PropertyList value) {
    ReadWrite& socket = stream();
    if (log::enabled(log::Level::debug)) log::debug("Sending plist: " + readableText(value));
    std::string xml;
    try {
        xml = value.xml();
    } catch (const std::exception& e) {
        // The writer refuses text that is no UTF-8 rather than write it.
        if (auto text = textThatIsNoUtf8(value)) throw QuellinkError::utf8(std::vector<std::uint8_t>(text->begin(), text->end()));
        throw plistError(e);
    }
    if (xml.size() > UINT32_MAX) throw QuellinkError(QuellinkError::Kind::IntegerOverflow);
    std::vector<std::uint8_t> length;
    appendBigEndian(length, static_cast<std::uint32_t>(xml.size()));
    try {
        co_await writeAll(socket, length);
        co_await writeAll(socket, Bytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
        co_await socket.flush();
    } catch (const IoError& e) {
        throw QuellinkError::socket(e);
    }
}

Awaitable<PropertyList> Quellink::readPlistValue() {
    ReadWrite& socket = stream();
    log::debug("Reading response size");
    std::vector<std::uint8_t> body;
    try {
        std::uint8_t header[4];
        co_await readExact(socket, header);
        const auto length = loadBigEndian<std::uint32_t>(header);
        if (length > frameLimit)
            throw IoError(IoError::Kind::InvalidData,
                          fmt::format("frame of {} bytes is longer than the {} allowed", length, frameLimit));
        body = co_await readFrameBody(socket, length);
    } catch (const IoError& e) {
        throw QuellinkError::socket(e);
    }
    try {
        co_return PropertyList::read(body);
    } catch (const std::exception& e) {
        throw plistError(e);
    }
}

Awaitable<PlistDictionary> Quellink::readPlist() {
    PropertyList value = co_await readPlistValue();
    PlistDictionary* dict = value.dictionary();
    if (!dict) throw plistError(PropertyListError("invalid type: expected a dictionary"));
    if (log::enabled(log::Level::debug)) log::debug("Received plist: " + readableText(value));
    if (auto error = deviceError(*dict)) throw *error;
    co_return std::move(*dict);
}

Awaitable<std::vector<std::uint8_t>> Quellink::readRaw(std::size_t count) {
    ReadWrite& socket = stream();
    std::vector<std::uint8_t> bytes(count);
    if (count == 0) co_return bytes;
    try {
        co_await readExact(socket, bytes);
    } catch (const IoError& e) {
        throw QuellinkError::socket(e);
    }
    co_return bytes;
}

Awaitable<void> Quellink::sendRawWithProgress(std::span<const std::uint8_t> bytes) {
    ReadWrite& socket = stream();
    try {
        for (std::size_t start = 0; start < bytes.size(); start += rawPiece)
            co_await writeAll(socket, bytes.subspan(start, std::min(rawPiece, bytes.size() - start)));
        co_await socket.flush();
    } catch (const IoError& e) {
        throw QuellinkError::socket(e);
    }
}

Awaitable<void> Quellink::startSession(const PairingFile& pairingFile, bool legacy) {
    if (legacy)
        log::warning(
            "Connecting to a legacy device that needs the old SSL versions, which this TLS layer does not offer; the "
            "upgrade is expected to fail");
    ensureDefaultCryptoProvider();
    auto config = createClientConfig(pairingFile);
    OwnedStream plain = std::move(socket_);
    if (!plain) throw QuellinkError(QuellinkError::Kind::NoEstablishedConnection);
    try {
        socket_ = co_await TlsStream::connect(std::move(plain), std::move(config), "Device");
    } catch (const IoError& e) {
        throw QuellinkError::socket(e);
    }
}

namespace {

void expectRequest(const PlistDictionary& answer, std::string_view request) {
    const PropertyList* value = answer.find("Request");
    if (!value || !value->string())
        throw QuellinkError::unexpectedResponse("missing Request field in " + std::string(request) + " response");
    if (*value->string() != request)
        throw QuellinkError::unexpectedResponse(std::string(request) + " request field mismatch");
}

}  // namespace

Awaitable<void> Quellink::rsdCheckin() {
    PlistDictionary request;
    request.set("Label", label_);
    request.set("ProtocolVersion", std::string("2"));
    request.set("Request", std::string("RSDCheckin"));
    co_await sendPlist(std::move(request));
    expectRequest(co_await readPlist(), std::string_view("RSDCheckin"));
    expectRequest(co_await readPlist(), std::string_view("StartService"));
}

OwnedStream Quellink::getSocket() && {
    label_.clear();
    udid_.reset();
    return std::move(socket_);
}

std::string Quellink::debugText() const {
    return "Quellink { socket: " + (socket_ ? "Some(" + socket_->debugText() + ")" : std::string("None")) +
           ", label: " + debugQuoted(label_) + ", udid: " + (udid_ ? "Some(" + debugQuoted(*udid_) + ")" : "None") +
           " }";
}

}  // namespace tolvane::quellink
