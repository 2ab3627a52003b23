#pragma once
// The CDTunnel exchange that opens a CoreDevice tunnel: this side asks for
// an MTU, the device answers with the addresses of both ends and the port
// of its RSD service. After it the stream carries raw IP packets only.
//
// Packet (both directions): "CDTunnel", a 16-bit big-endian body length,
// the body as UTF-8 JSON.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "protocols/quellink/Async.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::quellink {

struct TunnelInfo {
    std::string clientAddress;  // the address the device gave this side
    std::string netmask;        // empty when the device sent none
    std::string serverAddress;  // the device's address in the tunnel
    std::uint16_t mtu = 1500;
    std::uint16_t serverRsdPort = 0;

    bool operator==(const TunnelInfo&) const = default;
    // TunnelInfo { client_address: "…", netmask: "…", server_address: "…", mtu: 1500, server_rsd_port: 0 }
    std::string debugText() const;
};

class CdTunnel {
public:
    // The body this side sends: {"mtu":16000,"type":"clientHandshakeRequest"}.
    static const std::string& requestBody();
    // Reads the answer body into a TunnelInfo; throws the exchange's
    // UnexpectedResponse or Json errors.
    static TunnelInfo parseAnswer(std::span<const std::uint8_t> body);

    // How an answer's missing members are worded: the proxy's exchange and
    // the remote-pairing tunnel's each have their own.
    struct AnswerTexts {
        const char* noClientParameters;
        const char* noClientAddress;
        const char* noServerAddress;
    };
    static const AnswerTexts proxyTexts;
    // Reads a parsed answer; throws UnexpectedResponse with `texts`.
    static TunnelInfo infoFromAnswer(const nlohmann::json& answer, const AnswerTexts& texts);

    // Runs the exchange on `stream`; on failure the stream is closed.
    static Awaitable<CdTunnel> handshake(OwnedStream stream);

    CdTunnel(TunnelInfo info, OwnedStream stream);

    const TunnelInfo& info() const noexcept { return info_; }
    // Gives the stream back, positioned after the exchange.
    OwnedStream intoInner() &&;

private:
    TunnelInfo info_;
    OwnedStream stream_;
};

}  // namespace tolvane::quellink
