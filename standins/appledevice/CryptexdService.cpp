/*
 * Answers a host's cryptex requests and plays through the installation of the developer disk
 * image. Each connection has its own handler, which holds a pending install and the payloads
 * received so far, while the version and the issued nonces are kept per device home under
 * keptMutex, so that a nonce fetched on one connection works on another. An install request
 * records which transfers to expect, and both the request and each arriving transfer try to finish
 * it, so their order doesn't matter. The reply goes out only when the install succeeds or fails.
 */
#include "appledevice/CryptexdService.h"

#include <openssl/rand.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "appledevice/CoreDeviceFeatureService.h"
#include "appledevice/DeviceState.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::appledevice {

namespace {

using quellink::xpc::XPCDictionary;
using quellink::xpc::XPCMessage;
using quellink::xpc::XPCObject;

constexpr std::uint32_t cryptexWantingReply = 0x10000;
// Answers go out on this stream, whichever stream the request came in on.
constexpr std::uint32_t cryptexReplyStream = 3;
constexpr std::size_t nonceLength = 32;

// Darwin's error numbers, as cryptexd answers them.
constexpr std::int64_t noSuchEntry = 2;     // ENOENT
constexpr std::int64_t invalidArgument = 22;  // EINVAL
constexpr std::int64_t notSupported = 45;     // ENOTSUP

// startInstall fills Install::payloads in this order and finishInstall turns an index back into a
// name with it, so both must go through the same array.
const char* const payloadNames[] = {"image", "trustcache", "im4m", "info", "volumehash"};

// What the device keeps across connections: the installed image's version
// and the nonces it has handed out.
struct Kept {
    std::string version = CryptexdService::startingVersion;
    std::set<std::vector<std::uint8_t>> nonces;
};
// By the device's home: a device state made later at the same address is
// another device.
std::mutex keptMutex;
std::map<std::string, Kept> kept;

// Call with keptMutex held, and use the reference only while it is. A home seen for the first time
// gets an entry with the starting version and no nonces.
Kept& keptFor(const DeviceState& device) { return kept[device.home().root().string()]; }

// Sixteen bytes: the chip id and then the device's unique chip ID, each as eight bytes with the
// highest first. Chip 0x8140 gives 00 00 00 00 00 00 81 40. ticketFits compares these bytes
// exactly, so the order matters.
std::vector<std::uint8_t> udidOf(const DeviceState& device) {
    std::vector<std::uint8_t> udid;
    for (std::uint64_t value : {CryptexdService::chipId, device.identity().uniqueChipID})
        for (int shift = 56; shift >= 0; shift -= 8) udid.push_back(static_cast<std::uint8_t>(value >> shift));
    return udid;
}

// Successful answers carry their results under "argv", even when there are none; failures use
// "error" or "cferr" instead.
XPCObject answer(XPCDictionary argv) {
    XPCDictionary body;
    body.set("argv", XPCObject(std::move(argv)));
    return XPCObject(std::move(body));
}

XPCObject errorNumber(std::int64_t code) {
    XPCDictionary body;
    body.set("error", XPCObject(code));
    return XPCObject(std::move(body));
}

XPCObject cryptexFailure(const std::string& description, std::int64_t code) {
    XPCDictionary userInfo;
    userInfo.set("NSLocalizedDescription", XPCObject(description));
    XPCDictionary cferr;
    cferr.set("cferr_domain", XPCObject("com.apple.security.cryptex"));
    cferr.set("cferr_code", XPCObject(code));
    cferr.set("cferr_userinfo", XPCObject(std::move(userInfo)));
    XPCDictionary body;
    body.set("cferr", XPCObject(std::move(cferr)));
    return XPCObject(std::move(body));
}

// Passes a null dictionary on as a null entry, so lookups can be chained and checked once at the
// end.
const XPCObject* entry(const XPCDictionary* dictionary, std::string_view key) {
    return dictionary ? dictionary->find(key) : nullptr;
}

class CryptexdHandler : public RemoteXpcConnection::Handler {
public:
    explicit CryptexdHandler(DeviceState& device) : device_(device) {}

    void onMessage(RemoteXpcConnection& connection, std::uint32_t, const XPCMessage& message) override {
        // Messages that ask for no reply or have no body are dropped without an answer.
        if (!(message.flags & cryptexWantingReply) || !message.message) return;
        const XPCDictionary* request = message.message->dictionary();
        const XPCObject* routine = entry(request, "routine");
        const XPCDictionary* argv = entry(request, "argv") ? entry(request, "argv")->dictionary() : nullptr;
        const std::uint64_t id = message.messageId.value_or(0);
        // A request without a routine string or an argv dictionary gets EINVAL, while a
        // well-formed one naming an unknown routine gets ENOTSUP at the end.
        if (!routine || !routine->string() || !argv) return reply(connection, errorNumber(invalidArgument), id);
        const std::string& name = *routine->string();
        if (name == "read-personalization-id") return reply(connection, personalization(), id);
        if (name == "get-nonce") return reply(connection, nonce(*argv), id);
        if (name == "copy-installed") return reply(connection, installed(), id);
        if (name == "uninstall") return reply(connection, uninstall(*argv), id);
        if (name == "install") return startInstall(connection, *argv, id);
        reply(connection, errorNumber(notSupported), id);
    }

    void onFileTransfer(RemoteXpcConnection& connection, std::uint32_t, std::uint64_t messageId,
                        std::vector<std::uint8_t> bytes) override {
        // Kept even if no install is pending, since a payload may overtake its request. A second
        // transfer with the same message id replaces the first.
        files_[messageId] = std::move(bytes);
        finishInstall(connection);
    }

private:
    struct Install {
        // The install request's message id, held because the reply is sent later, possibly from
        // onFileTransfer.
        std::uint64_t replyId = 0;
        // Each payload's message id and announced size, in payload order.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> payloads;
    };

    void reply(RemoteXpcConnection& connection, const XPCObject& body, std::uint64_t id) {
        connection.send(cryptexReplyStream, XPCMessage(xpcAnswerFlags, body), id);
    }

    XPCObject personalization() const {
        XPCDictionary identifiers;
        identifiers.set("img4_chip_cpro", XPCObject(true));
        identifiers.set("img4_chip_chip", XPCObject(CryptexdService::chipId));
        identifiers.set("img4_chip_ecid", XPCObject(device_.identity().uniqueChipID));
        return answer(std::move(identifiers));
    }

    // Takes the domain from either key, the handle first, and only checks that it is an unsigned
    // number. Every nonce is added to the device's set, so a ticket for an earlier one still fits
    // after later requests.
    XPCObject nonce(const XPCDictionary& argv) {
        const XPCObject* domain = argv.find("nonce-domain-handle");
        if (!domain) domain = argv.find("nonce-domain");
        if (!domain || !domain->uint64()) return errorNumber(invalidArgument);
        std::vector<std::uint8_t> value(nonceLength);
        RAND_bytes(value.data(), static_cast<int>(value.size()));
        {
            std::lock_guard lock(keptMutex);
            // The bare 32 bytes are remembered, without header or length, because ticketFor builds
            // tickets from the bare nonce.
            keptFor(device_).nonces.insert(value);
        }
        // A two-byte header, the nonce, its length (32-bit little-endian).
        std::vector<std::uint8_t> structure = {0x01, 0x00};
        structure.insert(structure.end(), value.begin(), value.end());
        // The length 32 is written as 20 00 00 00, which makes the structure 2 + 32 + 4 = 38 bytes
        // long.
        for (int shift = 0; shift < 32; shift += 8) structure.push_back(static_cast<std::uint8_t>(nonceLength >> shift));
        XPCDictionary out;
        out.set("nonce", XPCObject(std::move(structure)));
        return answer(std::move(out));
    }

    // With no image mounted the answer is an empty array, not an error. installedVersion locks
    // keptMutex itself, so this must not be called with that mutex held.
    XPCObject installed() const {
        XPCObject::Array list;
        if (device_.developerImageMounted()) {
            XPCDictionary image;
            image.set("remote-cryptex-identifier", XPCObject(CryptexdService::ddiIdentifier));
            image.set("remote-cryptex-version", XPCObject(CryptexdService::installedVersion(device_)));
            list.push_back(XPCObject(std::move(image)));
        }
        XPCDictionary out;
        out.set("remote-cryptex-array", XPCObject(std::move(list)));
        return answer(std::move(out));
    }

    XPCObject uninstall(const XPCDictionary& argv) {
        const XPCObject* identifier = argv.find("remote-cryptex-identifier");
        // A missing or different identifier and an image that isn't mounted all give ENOENT. The
        // stored version survives an uninstall, but installed() no longer lists it.
        if (!identifier || !identifier->string() || *identifier->string() != CryptexdService::ddiIdentifier ||
            !device_.developerImageMounted())
            return errorNumber(noSuchEntry);
        device_.setDeveloperImageMounted(false);
        return answer(XPCDictionary{});
    }

    // Notes for each payload the transfer's message id and the size under "s" in the transfer's
    // data. All five must be present, or the request is refused before anything is recorded.
    void startInstall(RemoteXpcConnection& connection, const XPCDictionary& argv, std::uint64_t id) {
        Install install;
        install.replyId = id;
        for (const char* name : payloadNames) {
            const XPCObject* value = argv.find(name);
            const auto* transfer = value ? value->fileTransfer() : nullptr;
            const XPCDictionary* inner = transfer && transfer->data ? transfer->data->dictionary() : nullptr;
            const XPCObject* size = entry(inner, "s");
            if (!size || !size->uint64()) return reply(connection, errorNumber(invalidArgument), id);
            install.payloads.emplace_back(transfer->msgId, *size->uint64());
        }
        // The properties only have to be there as a dictionary; their contents aren't looked at.
        if (!argv.find("cryptex1-properties") || !argv.find("cryptex1-properties")->dictionary())
            return reply(connection, errorNumber(invalidArgument), id);
        install_ = std::move(install);
        // All payloads may have come before the request, and then no later transfer would trigger
        // the finish.
        finishInstall(connection);
    }

    // Once every payload is in: checks them and mounts the image.
    void finishInstall(RemoteXpcConnection& connection) {
        // Transfers that arrive without a request just wait in files_.
        if (!install_) return;
        for (const auto& [messageId, size] : install_->payloads)
            if (!files_.count(messageId)) return;
        // Taken out before the checks, so that one request gets one reply, whichever way the
        // checks end, and later transfers can't run it again.
        Install install = std::move(*install_);
        install_.reset();
        std::map<std::string, std::vector<std::uint8_t>> payloads;
        for (std::size_t i = 0; i < install.payloads.size(); ++i) {
            auto& bytes = files_[install.payloads[i].first];
            // If 100 bytes were announced for "image" and 90 came, the host gets a cferr with code
            // 22 that names the image payload.
            if (bytes.size() != install.payloads[i].second)
                return reply(connection,
                             cryptexFailure(std::string("the ") + payloadNames[i] +
                                                " payload isn't the size the request announced",
                                            22),
                             install.replyId);
            payloads[payloadNames[i]] = std::move(bytes);
        }
        // The contents have been moved into `payloads`, leaving empty buffers; dropping them keeps
        // a later install that reuses a message id from finding one.
        files_.clear();
        if (!ticketFits(payloads["im4m"]))
            return reply(connection, cryptexFailure("The cryptex's ticket isn't valid for this device.", 16),
                         install.replyId);
        // Stays "unknown" if the property list is readable but has no CFBundleVersion string; only
        // an unreadable list fails the install.
        std::string version = "unknown";
        try {
            PropertyList info = PropertyList::read(payloads["info"]);
            const PropertyList* bundleVersion = info.dictionary() ? info.dictionary()->find("CFBundleVersion") : nullptr;
            if (bundleVersion && bundleVersion->string()) version = *bundleVersion->string();
        } catch (const std::exception&) {
            return reply(connection,
                         cryptexFailure("The cryptex's information property list can't be read.", 22),
                         install.replyId);
        }
        // The version is set before the image counts as mounted, so another connection's
        // "copy-installed" doesn't list the new image with the old version.
        CryptexdService::setInstalledVersion(device_, version);
        device_.setDeveloperImageMounted(true);
        reply(connection, answer(XPCDictionary{}), install.replyId);
    }

    // A ticket the signing server issued for one of our nonces and for us.
    bool ticketFits(const std::vector<std::uint8_t>& ticket) const {
        // Builds the expected ticket for each nonce issued to this home and compares all 52 bytes:
        // 4 of tag, 32 of nonce and 16 of UDID. The lock covers the whole loop because get-nonce
        // may add to the set from another connection.
        std::lock_guard lock(keptMutex);
        for (const auto& issued : keptFor(device_).nonces)
            if (ticket == CryptexdService::ticketFor(issued, udidOf(device_))) return true;
        return false;
    }

    DeviceState& device_;
    // Empty while no install is waiting for payloads.
    std::optional<Install> install_;
    // Received payloads by message id, whether or not a request has named them yet.
    std::map<std::uint64_t, std::vector<std::uint8_t>> files_;
};

const TunnelServiceRegistration registration{CryptexdService::tunnelService()};

}  // namespace

TunnelService CryptexdService::tunnelService() {
    TunnelService service;
    service.name = name;
    service.entry = RsdServiceEntry{entitlement, 0, true, {}, 1};
    // Makes a new handler on each call, so pending installs and payloads aren't shared between
    // connections.
    service.remoteXpc = [](TunnelContext& context) { return handler(context.device); };
    return service;
}

// The handler keeps a reference to the device, which has to outlive it.
std::shared_ptr<RemoteXpcConnection::Handler> CryptexdService::handler(DeviceState& device) {
    return std::make_shared<CryptexdHandler>(device);
}

// Returns a copy made under the lock. Callers must not hold keptMutex, which isn't recursive.
std::string CryptexdService::installedVersion(const DeviceState& device) {
    std::lock_guard lock(keptMutex);
    return keptFor(device).version;
}

void CryptexdService::setInstalledVersion(const DeviceState& device, std::string version) {
    std::lock_guard lock(keptMutex);
    keptFor(device).version = std::move(version);
}

// Joins the parts without lengths or separators, so a ticket matches only if nonce and UDID have
// the same bytes in the same order.
std::vector<std::uint8_t> CryptexdService::ticketFor(std::span<const std::uint8_t> nonce,
                                                     std::span<const std::uint8_t> udid) {
    std::vector<std::uint8_t> ticket = {'I', 'M', '4', 'M'};
    ticket.insert(ticket.end(), nonce.begin(), nonce.end());
    ticket.insert(ticket.end(), udid.begin(), udid.end());
    return ticket;
}

}  // namespace tolvane::appledevice
