#include "Cryptexd.h"

#include <fmt/format.h>

#include "Cryptex1Assets.h"
#include "Tss.h"
#include "protocols/quellink/DarwinErrno.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/ServiceErrors.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::quellink::cryptexd {

namespace {

using xpc::XPCDictionary;
using xpc::XPCObject;

[[noreturn]] void missingField(std::string field) {
    throw cryptexdError({CryptexdErrorKind::MissingField, std::move(field), {}, 0});
}

[[noreturn]] void routineFailed(std::string_view routine, std::string detail) {
    throw cryptexdError({CryptexdErrorKind::RoutineFailed, std::string(routine), std::move(detail), 0});
}

[[noreturn]] void malformedNonce(std::size_t count) {
    throw cryptexdError({CryptexdErrorKind::MalformedNonce, {}, {}, count});
}

// The flags of the bodiless message that opens a file-transfer stream.
constexpr std::uint32_t fileTransferFlags = 0x100001;

}  // namespace

XPCDictionary NonceDomain::toArgv() const {
    XPCDictionary argv;
    argv.set(form == Form::handle ? "nonce-domain-handle" : "nonce-domain", XPCObject(value));
    return argv;
}

CryptexInstallRequest CryptexInstallRequest::of(const assets::Cryptex1Assets& assets, std::vector<std::uint8_t> ticket) {
    CryptexInstallRequest request;
    request.payloads = {{"image", assets.image},
                        {"trustcache", assets.trustcache},
                        {"im4m", std::move(ticket)},
                        {"info", assets.info},
                        {"volumehash", assets.volumehash}};
    request.cryptex1Properties = assets.cryptex1Properties();
    return request;
}

XPCDictionary CryptexInstallRequest::installArguments() const {
    XPCDictionary argv;
    argv.set("auth", XPCObject(auth));
    argv.set("client-version", XPCObject(std::uint64_t{3}));
    argv.set("cryptex1-properties", XPCObject(cryptex1Properties));
    argv.set("image-type-index", XPCObject(imageTypeIndex));
    argv.set("nonce-persistence", XPCObject(noncePersistence));
    argv.set("persistence", XPCObject(persistence));
    std::uint64_t messageId = 1;
    for (const auto& [name, bytes] : payloads) {
        XPCDictionary size;
        size.set("s", XPCObject(static_cast<std::uint64_t>(bytes.size())));
        argv.set(name, XPCObject(xpc::XPCFileTransfer(messageId++, XPCObject(std::move(size)))));
    }
    return argv;
}

CryptexdClient::CryptexdClient(xpc::RemoteXpcClient connection) : connection_(std::move(connection)) {}
CryptexdClient::CryptexdClient(CryptexdClient&&) noexcept = default;
CryptexdClient& CryptexdClient::operator=(CryptexdClient&&) noexcept = default;
CryptexdClient::~CryptexdClient() = default;

Awaitable<CryptexdClient> CryptexdClient::fromStream(OwnedStream stream) {
    auto connection = co_await xpc::RemoteXpcClient::create(std::move(stream));
    co_await connection.doHandshake();
    co_return CryptexdClient(std::move(connection));
}

Awaitable<std::optional<PropertyList>> CryptexdClient::invoke(std::string routine, XPCDictionary argv) && {
    // The connection ends with this routine, however it ends.
    xpc::RemoteXpcClient connection = std::move(connection_);
    XPCDictionary request;
    request.set("routine", XPCObject(routine));
    request.set("argv", XPCObject(std::move(argv)));
    const XPCObject body(std::move(request));
    co_await connection.sendObject(body, true);
    PropertyList reply = co_await connection.recvFromChannel(xpc::RemoteXpcClient::replyStream);
    co_return unwrapReply(routine, std::move(reply));
}

Awaitable<std::vector<InstalledCryptex>> CryptexdClient::copyInstalled() && {
    XPCDictionary none;
    std::optional<PropertyList> returned = co_await std::move(*this).invoke("copy-installed", std::move(none));
    std::vector<InstalledCryptex> installed;
    const PlistDictionary* dictionary = returned ? returned->dictionary() : nullptr;
    const PropertyList* list = dictionary ? dictionary->find("remote-cryptex-array") : nullptr;
    if (!list || !list->array()) co_return installed;
    for (const auto& element : *list->array()) {
        const PlistDictionary* entry = element.dictionary();
        if (!entry) continue;
        const PropertyList* identifier = entry->find("remote-cryptex-identifier");
        const PropertyList* version = entry->find("remote-cryptex-version");
        if (!identifier || !identifier->string() || !version || !version->string()) continue;
        installed.push_back({*identifier->string(), *version->string()});
    }
    co_return installed;
}

Awaitable<std::vector<std::uint8_t>> CryptexdClient::getNonce(NonceDomain domain) && {
    XPCDictionary argv = domain.toArgv();
    std::optional<PropertyList> returned = co_await std::move(*this).invoke("get-nonce", std::move(argv));
    const PlistDictionary* dictionary = returned ? returned->dictionary() : nullptr;
    const PropertyList* nonce = dictionary ? dictionary->find("nonce") : nullptr;
    if (!nonce || !nonce->data()) missingField("nonce");
    co_return *nonce->data();
}

Awaitable<std::vector<std::uint8_t>> CryptexdClient::cryptexNonce(NonceDomain domain) && {
    std::vector<std::uint8_t> structure = co_await std::move(*this).getNonce(domain);
    co_return unwrapNonce(structure);
}

Awaitable<void> CryptexdClient::install(const CryptexInstallRequest& request) && {
    xpc::RemoteXpcClient connection = std::move(connection_);
    XPCDictionary message;
    message.set("routine", XPCObject("install"));
    message.set("argv", XPCObject(request.installArguments()));
    const XPCObject body(std::move(message));
    co_await connection.sendObject(body, true);
    auto& h2 = connection.h2Client();
    std::uint64_t messageId = 1;
    for (const auto& [name, bytes] : request.payloads) {
        if (log::enabled(log::Level::debug))
            log::debug(fmt::format("pushing cryptex {} payload ({} bytes)", name, bytes.size()));
        const std::uint32_t streamId = connection.takeFileStreamId();
        co_await h2.openStream(streamId);
        const auto opening = xpc::XPCMessage(fileTransferFlags).encode(messageId++);
        co_await h2.sendInner(streamId, opening, false);
        co_await h2.sendInner(streamId, bytes, false);
        // The device resets the stream once it has the bytes: expected.
        h2.addFinishedFileStream(streamId);
        const Bytes nothing;
        co_await h2.sendInner(streamId, nothing, true);
    }
    PropertyList reply = co_await connection.recvFromChannel(xpc::RemoteXpcClient::replyStream);
    unwrapReply("install", std::move(reply));
}

Awaitable<void> CryptexdClient::uninstall(std::string identifier, std::optional<std::string> version) && {
    XPCDictionary argv;
    argv.set("remote-cryptex-identifier", XPCObject(std::move(identifier)));
    if (version) argv.set("remote-cryptex-version", XPCObject(std::move(*version)));
    co_await std::move(*this).invoke("uninstall", std::move(argv));
}

std::optional<PropertyList> unwrapReply(std::string_view routine, PropertyList reply) {
    PlistDictionary* dictionary = reply.dictionary();
    if (!dictionary) missingField("(root)");
    if (const PropertyList* cferr = dictionary->find("cferr"); cferr && cferr->dictionary()) {
        const PlistDictionary& error = *cferr->dictionary();
        std::string description;
        const PropertyList* userInfo = error.find("cferr_userinfo");
        const PropertyList* localized =
            userInfo && userInfo->dictionary() ? userInfo->dictionary()->find("NSLocalizedDescription") : nullptr;
        if (localized && localized->string())
            description = *localized->string();
        else
            description = compactText(*cferr);
        const PropertyList* domainValue = error.find("cferr_domain");
        std::string domain = domainValue && domainValue->string() ? *domainValue->string() : "?";
        const PropertyList* codeValue = error.find("cferr_code");
        std::int64_t code = codeValue ? codeValue->int64().value_or(0) : 0;
        routineFailed(routine, fmt::format("{} ({}: {})", description, domain, code));
    }
    if (const PropertyList* error = dictionary->find("error")) {
        if (auto code = error->int64(); code && *code != 0) routineFailed(routine, darwinErrno::describeErrno(*code));
    }
    const PropertyList* argv = dictionary->find("argv");
    if (!argv) return std::nullopt;
    return *argv;
}

std::vector<std::uint8_t> unwrapNonce(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 6) malformedNonce(bytes.size());
    const std::size_t tail = bytes.size() - 4;
    const std::uint64_t n = std::uint64_t{bytes[tail]} | std::uint64_t{bytes[tail + 1]} << 8 |
                            std::uint64_t{bytes[tail + 2]} << 16 | std::uint64_t{bytes[tail + 3]} << 24;
    if (n + 2 > bytes.size()) malformedNonce(bytes.size());
    return {bytes.begin() + 2, bytes.begin() + 2 + static_cast<std::ptrdiff_t>(n)};
}

Awaitable<std::optional<InstalledCryptex>> installedDdi(const rsd::RsdHandshake& rsd, RsdProvider& provider) {
    auto client = co_await rsd.connect<CryptexdClient>(provider);
    std::vector<InstalledCryptex> installed = co_await std::move(client).copyInstalled();
    for (auto& entry : installed)
        if (entry.identifier == ddiIdentifier) co_return std::move(entry);
    co_return std::nullopt;
}

Awaitable<InstalledCryptex> installDdi(const rsd::RsdHandshake& rsd, RsdProvider& provider,
                                       const assets::Cryptex1Assets& assets) {
    // 1. Who the device is, as the signing server wants to know it.
    auto identifiersClient = co_await rsd.connect<CryptexdClient>(provider);
    XPCDictionary none;
    std::optional<PropertyList> identifiers =
        co_await std::move(identifiersClient).invoke("read-personalization-id", std::move(none));
    if (!identifiers || !identifiers->dictionary()) missingField("argv");

    // 2. A nonce of the image's domain.
    auto nonceClient = co_await rsd.connect<CryptexdClient>(provider);
    const NonceDomain domain = NonceDomain::handle(assets.nonceDomain());
    std::vector<std::uint8_t> nonce = co_await std::move(nonceClient).cryptexNonce(domain);

    // 3. The ticket.
    tss::TSSRequest signing;
    signing.addCryptex1Tags(assets.identity, *identifiers->dictionary(), nonce);
    PropertyList response = co_await signing.send();
    const PlistDictionary* answer = response.dictionary();
    if (!answer) missingField("(TSS response)");
    const PropertyList* ticket = answer->find("Cryptex1,Ticket");
    if (!ticket) ticket = answer->find("ApImg4Ticket");
    if (!ticket || !ticket->data()) missingField("Cryptex1,Ticket");

    // 4. The image, its trust cache, the ticket, its information and its
    // volume hash.
    auto installClient = co_await rsd.connect<CryptexdClient>(provider);
    const CryptexInstallRequest request = CryptexInstallRequest::of(assets, *ticket->data());
    co_await std::move(installClient).install(request);

    // 5. cryptexd lists it now.
    std::optional<InstalledCryptex> installed = co_await installedDdi(rsd, provider);
    if (!installed) throw QuellinkError(QuellinkError::Kind::ImageNotMounted);
    co_return std::move(*installed);
}

}  // namespace tolvane::quellink::cryptexd
