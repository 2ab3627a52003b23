#pragma once
// cryptexd over RemoteXPC ("com.apple.security.cryptexd.remote"): the
// device service that installs, lists and removes cryptexes, the developer
// disk image among them. A client carries exactly one routine: sending it
// consumes the client, and its connection closes when the routine ends.
//
//   auto client = co_await rsd.connect<CryptexdClient>(link);
//   auto installed = co_await std::move(client).copyInstalled();
//
// installDdi is the whole installation of a developer disk image: the
// device's personalization identifiers, a nonce, a ticket from the signing
// server, the five payloads pushed as file transfers, and the check that
// cryptexd lists the image afterwards.
//
// Failures are QuellinkError: Cryptexd (RoutineFailed, MissingField,
// MalformedNonce, BadDdiBundle), ImageNotMounted, and the transport's and
// the signing request's own.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocols/plist/PropertyList.h"
#include "protocols/xpc/RemoteXpcClient.h"
#include "protocols/xpc/RsdProvider.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::quellink::rsd {
class RsdHandshake;
}

namespace tolvane::quellink::cryptexd {

namespace assets {
struct Cryptex1Assets;
}

// What cryptexd calls the developer disk image in its list.
inline constexpr std::string_view ddiIdentifier = "com.apple.MobileAsset.DDI";

// Which nonce cryptexd is asked for.
struct NonceDomain {
    enum class Form { handle, domain };
    Form form = Form::handle;
    std::uint64_t value = 0;

    static NonceDomain handle(std::uint64_t value) { return {Form::handle, value}; }
    static NonceDomain domain(std::uint64_t value) { return {Form::domain, value}; }
    // {"nonce-domain-handle": value} or {"nonce-domain": value}, unsigned.
    xpc::XPCDictionary toArgv() const;

    bool operator==(const NonceDomain&) const = default;
};

struct InstalledCryptex {
    std::string identifier;
    std::string version;

    bool operator==(const InstalledCryptex&) const = default;
};

struct CryptexInstallRequest {
    // "image", "trustcache", "im4m", "info", "volumehash", in this order.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> payloads;
    xpc::XPCDictionary cryptex1Properties;
    std::int64_t imageTypeIndex = 10;
    std::uint64_t persistence = 2;
    std::uint64_t noncePersistence = 1;
    std::uint64_t auth = 0;

    // The payloads of the bundle around the ticket, and its properties;
    // fails as Cryptex1Assets::cryptex1Properties does.
    static CryptexInstallRequest of(const assets::Cryptex1Assets& assets, std::vector<std::uint8_t> ticket);
    // The "argv" of "install": eleven entries, the payloads as file
    // transfers with message ids 1 to 5 and their byte counts.
    xpc::XPCDictionary installArguments() const;
};

class CryptexdClient {
public:
    static constexpr std::string_view rsdName = "com.apple.security.cryptexd.remote";

    // Starts RemoteXPC on the service's stream.
    static Awaitable<CryptexdClient> fromStream(OwnedStream stream);

    CryptexdClient(CryptexdClient&&) noexcept;
    CryptexdClient& operator=(CryptexdClient&&) noexcept;
    ~CryptexdClient();

    // Sends {"routine", "argv"} and answers the reply's "argv".
    Awaitable<std::optional<PropertyList>> invoke(std::string routine, xpc::XPCDictionary argv) &&;
    Awaitable<std::vector<InstalledCryptex>> copyInstalled() &&;
    // The "nonce" data of "get-nonce".
    Awaitable<std::vector<std::uint8_t>> getNonce(NonceDomain domain) &&;
    // The nonce inside that data.
    Awaitable<std::vector<std::uint8_t>> cryptexNonce(NonceDomain domain) &&;
    // "install" and the five payload streams.
    Awaitable<void> install(const CryptexInstallRequest& request) &&;
    Awaitable<void> uninstall(std::string identifier, std::optional<std::string> version) &&;

private:
    explicit CryptexdClient(xpc::RemoteXpcClient connection);
    xpc::RemoteXpcClient connection_;
};

// What a routine returns: the reply's "argv" once no error is found in it.
std::optional<PropertyList> unwrapReply(std::string_view routine, PropertyList reply);
// The nonce of a "get-nonce" nonce structure.
std::vector<std::uint8_t> unwrapNonce(std::span<const std::uint8_t> bytes);

// The developer disk image cryptexd lists, if any.
Awaitable<std::optional<InstalledCryptex>> installedDdi(const rsd::RsdHandshake& rsd, RsdProvider& provider);
// Installs the bundle; answers what cryptexd lists afterwards.
Awaitable<InstalledCryptex> installDdi(const rsd::RsdHandshake& rsd, RsdProvider& provider,
                                       const assets::Cryptex1Assets& assets);

}  // namespace tolvane::quellink::cryptexd
