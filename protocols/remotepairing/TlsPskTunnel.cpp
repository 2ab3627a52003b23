#include "TlsPskTunnel.h"

#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "TlsPskStream.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::remotepairing {

namespace {

constexpr std::array<std::uint8_t, 8> tunnelMagic{'C', 'D', 'T', 'u', 'n', 'n', 'e', 'l'};

const CdTunnel::AnswerTexts tlsPskAnswerTexts{"missing clientParameters in CDTunnel response",
                                               "missing client address in CDTunnel response",
                                               "missing server address in CDTunnel response"};

TunnelInfo readAnswer(const tlsPsk::ByteString& plaintext) {
    if (plaintext.size() <= 9) throw QuellinkError::unexpectedResponse("CDTunnel handshake response too short");
    if (std::memcmp(plaintext.data(), tunnelMagic.data(), tunnelMagic.size()) != 0)
        throw QuellinkError::unexpectedResponse("CDTunnel handshake response missing magic header");
    const std::size_t length = std::size_t(plaintext[8]) << 8 | plaintext[9];
    if (plaintext.size() < 10 + length) throw QuellinkError::unexpectedResponse("CDTunnel handshake response cut short");
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(plaintext.begin() + 10, plaintext.begin() + std::ptrdiff_t(10 + length));
    } catch (const nlohmann::json::exception& error) {
        throw QuellinkError(QuellinkError::Kind::InternalError, error.what());
    }
    if (log::enabled(log::Level::debug)) log::debug("CDTunnel handshake response: " + answer.dump(2));
    return CdTunnel::infoFromAnswer(answer, tlsPskAnswerTexts);
}

}  // namespace

Awaitable<CdTunnel> connectTlsPskTunnelNative(OwnedStream stream, tlsPsk::ByteView psk) {
    auto handshaken = co_await tlsPsk::tlsPskHandshake(std::move(stream), psk);
    auto secured = std::make_unique<tlsPsk::TlsPskStream>(std::move(handshaken));
    log::debug("Native TLS-PSK handshake complete");

    const auto& body = CdTunnel::requestBody();
    std::vector<std::uint8_t> packet(tunnelMagic.begin(), tunnelMagic.end());
    packet.push_back(std::uint8_t(body.size() >> 8));
    packet.push_back(std::uint8_t(body.size()));
    packet.insert(packet.end(), body.begin(), body.end());
    try {
        co_await writeAll(*secured, packet);
        co_await secured->flush();
    } catch (const IoError& error) {
        throw QuellinkError::socket(error);
    }
    log::debug("Sent CDTunnel handshake request via TLS");

    const auto answer = co_await secured->readApplicationRecord();
    auto info = readAnswer(answer);
    if (log::enabled(log::Level::debug)) log::debug("CDTunnel established: " + info.debugText());
    co_return CdTunnel(std::move(info), std::move(secured));
}

}  // namespace tolvane::quellink::remotepairing
