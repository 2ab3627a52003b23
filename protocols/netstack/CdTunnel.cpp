#include "CdTunnel.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

#include "foundation/JsonMembers.h"
#include "protocols/quellink/DebugText.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink {

namespace {

constexpr std::array<std::uint8_t, 8> tunnelMagic{'C', 'D', 'T', 'u', 'n', 'n', 'e', 'l'};

// A non-negative whole number of the answer, modulo 65536; a negative or
// fractional number, or any other type, counts as absent.
std::optional<std::uint16_t> portLike(const nlohmann::json& object, std::string_view key) {
    const auto number = jsonmember::unsignedWhole(object, key);
    if (!number) return std::nullopt;
    return static_cast<std::uint16_t>(*number & 0xFFFF);
}

}  // namespace

std::string TunnelInfo::debugText() const {
    return fmt::format("TunnelInfo {{ client_address: {}, netmask: {}, server_address: {}, mtu: {}, server_rsd_port: {} }}",
                       debugQuoted(clientAddress), debugQuoted(netmask), debugQuoted(serverAddress), mtu, serverRsdPort);
}

const std::string& CdTunnel::requestBody() {
    static const std::string body = nlohmann::json{{"mtu", 16000}, {"type", "clientHandshakeRequest"}}.dump();
    return body;
}

TunnelInfo CdTunnel::parseAnswer(std::span<const std::uint8_t> body) {
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(body.begin(), body.end());
    } catch (const nlohmann::json::exception& error) {
        throw QuellinkError::lowerLayer(QuellinkError::Kind::Json, fmt::format("Error({})", debugQuoted(error.what())),
                                        error.what());
    }
    if (log::enabled(log::Level::debug)) log::debug("CDTunnel handshake response: " + answer.dump());
    return infoFromAnswer(answer, proxyTexts);
}

const CdTunnel::AnswerTexts CdTunnel::proxyTexts{"missing clientParameters in CDTunnel handshake response",
                                                 "missing client address in CDTunnel handshake response",
                                                 "missing serverAddress in CDTunnel handshake response"};

TunnelInfo CdTunnel::infoFromAnswer(const nlohmann::json& answer, const AnswerTexts& texts) {
    if (!answer.is_object() || !answer.contains("clientParameters"))
        throw QuellinkError::unexpectedResponse(texts.noClientParameters);
    const auto& client = answer["clientParameters"];
    TunnelInfo info;
    auto address = jsonmember::text(client, "address");
    if (!address) throw QuellinkError::unexpectedResponse(texts.noClientAddress);
    info.clientAddress = std::move(*address);
    if (auto mtu = portLike(client, "mtu")) info.mtu = *mtu;
    auto server = jsonmember::text(answer, "serverAddress");
    if (!server) throw QuellinkError::unexpectedResponse(texts.noServerAddress);
    info.serverAddress = std::move(*server);
    if (auto port = portLike(answer, "serverRSDPort")) info.serverRsdPort = *port;
    if (auto netmask = jsonmember::text(client, "netmask")) info.netmask = std::move(*netmask);
    return info;
}

Awaitable<CdTunnel> CdTunnel::handshake(OwnedStream stream) {
    const auto& body = requestBody();
    std::array<std::uint8_t, 10> head{};
    std::memcpy(head.data(), tunnelMagic.data(), tunnelMagic.size());
    std::array<std::uint8_t, 2> length{};
    TunnelInfo info;
    try {
        head[8] = static_cast<std::uint8_t>(body.size() >> 8);
        head[9] = static_cast<std::uint8_t>(body.size() & 0xFF);
        co_await writeAll(*stream, Bytes(head.data(), 8));
        co_await writeAll(*stream, Bytes(head.data() + 8, 2));
        co_await writeAll(*stream, Bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
        co_await stream->flush();
        log::debug("Sent CDTunnel handshake request");

        std::array<std::uint8_t, 8> magic{};
        co_await readExact(*stream, magic);
        if (magic != tunnelMagic)
            throw QuellinkError::unexpectedResponse("invalid CDTunnel magic in handshake response");
        co_await readExact(*stream, length);
        // A 16-bit length bounds the body at 64 KiB.
        std::vector<std::uint8_t> answer(static_cast<std::size_t>(length[0]) << 8 | length[1]);
        co_await readExact(*stream, answer);
        info = parseAnswer(answer);
        if (log::enabled(log::Level::debug)) log::debug("CDTunnel established: " + info.debugText());
    } catch (const IoError& error) {
        throw QuellinkError::socket(error);
    }
    co_return CdTunnel(std::move(info), std::move(stream));
}

CdTunnel::CdTunnel(TunnelInfo info, OwnedStream stream) : info_(std::move(info)), stream_(std::move(stream)) {}

OwnedStream CdTunnel::intoInner() && { return std::move(stream_); }

}  // namespace tolvane::quellink
