#include "DiskImage.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>


#include "Callbacks.h"
#include "ConnectionAttempt.h"
#include "OffThread.h"
#include "StepFailure.h"
#include "protocols/cryptexd/Cryptex1Assets.h"
#include "protocols/cryptexd/Cryptexd.h"
#include "protocols/cryptexd/Tss.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::bridge::ddi {

namespace {

using quellink::QuellinkError;
using quellink::cryptexd::InstalledCryptex;
using quellink::cryptexd::assets::Cryptex1Assets;

constexpr const char* displayService = "com.apple.coredevice.displayservice";

bool asciiCaseEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string wholeSeconds(std::chrono::milliseconds limit) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

// The operation's value within the limit; the failure (code 5) with the
// label when it takes longer or fails.
template <class T>
quellink::Awaitable<T> within(quellink::Awaitable<T> operation, std::chrono::milliseconds limit,
                              const std::string& label) {
    std::optional<T> result;
    try {
        result = co_await quellink::withTimeout(std::move(operation), limit);
    } catch (...) {
        throw StepFailure(label + ": " + libraryDiagnostic(std::current_exception()), TB_FAILURE_OTHER);
    }
    if (!result) throw StepFailure(label + ": no answer within " + wholeSeconds(limit) + " s", TB_FAILURE_OTHER);
    co_return std::move(*result);
}

// Reading the bundle's files (a disk image of some size) keeps off the
// session's thread, which goes on answering commands meanwhile.
quellink::Awaitable<Cryptex1Assets> loadBundle(std::string folder) {
    return offThread([folder = std::move(folder)] { return Cryptex1Assets::load(folder); });
}

bool unreachableSocket(const QuellinkError& error) {
    const auto* io = dynamic_cast<const quellink::IoError*>(error.cause());
    if (!io) return false;
    using Kind = quellink::IoError::Kind;
    if (io->kind() == Kind::ConnectionRefused || io->kind() == Kind::TimedOut) return true;
    const int code = io->osCode();
    if (code == ECONNREFUSED || code == EHOSTUNREACH || code == ENETUNREACH || code == ENETDOWN || code == ETIMEDOUT)
        return true;
    return std::string_view(io->what()).find("lookup address") != std::string_view::npos;
}

}  // namespace

std::string imagesRoot() {
    if (const char* configured = std::getenv("TOLVANE_DEVELOPER_DISK_IMAGES"); configured && *configured)
        return configured;
    return "/Library/Developer/DeveloperDiskImages";
}

std::optional<std::string> rsdText(const quellink::rsd::RsdHandshake& rsd, const std::string& key) {
    auto found = rsd.properties.find(key);
    if (found == rsd.properties.end() || !found->second.string()) return std::nullopt;
    return *found->second.string();
}

bool isTv(const std::optional<std::string>& deviceClass, const std::optional<std::string>& productType) {
    if (deviceClass) return asciiCaseEqual(*deviceClass, "appletv");
    return productType && productType->size() >= 7 && productType->compare(0, 7, "AppleTV") == 0;
}

bool mounted(const quellink::rsd::RsdHandshake& rsd) { return rsd.services.contains(displayService); }

std::string xcodeDdi(const quellink::rsd::RsdHandshake& rsd) {
    std::optional<std::string> deviceClass = rsdText(rsd, "DeviceClass");
    std::optional<std::string> productType = rsdText(rsd, "ProductType");
    bool watch = deviceClass ? asciiCaseEqual(*deviceClass, "watch")
                             : productType && productType->rfind("Watch", 0) == 0;
    if (watch) return imagesRoot() + "/watchOS_DDI/Restore";
    if (isTv(deviceClass, productType)) return imagesRoot() + "/tvOS_DDI/Restore";
    return imagesRoot() + "/iOS_DDI/Restore";
}

std::optional<std::string> version(const Cryptex1Assets& assets) {
    try {
        PropertyList info = PropertyList::read(assets.info);
        const PlistDictionary* dictionary = info.dictionary();
        const PropertyList* bundleVersion = dictionary ? dictionary->find("CFBundleVersion") : nullptr;
        if (bundleVersion && bundleVersion->string()) return *bundleVersion->string();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string installError(const QuellinkError& error) {
    const bool signingServerUnreached = error.kind() == QuellinkError::Kind::Http ||
                                        (error.kind() == QuellinkError::Kind::Socket && unreachableSocket(error));
    if (signingServerUnreached)
        return "couldn't reach Apple's signing server (" + quellink::tss::signingHost() +
               "), which personalizes the developer disk image: is this computer online? (" + error.debugText() + ")";
    if (error.kind() == QuellinkError::Kind::UnexpectedResponse && error.text().find("TSS") != std::string::npos)
        return std::string("Apple's signing server didn't personalize the developer disk image: ") + error.what();
    return "couldn't install the developer disk image: " + error.debugText();
}

quellink::Awaitable<std::optional<quellink::rsd::RsdHandshake>> services(Link& link, std::uint16_t rsdPort,
                                                                         MountLimits limits) {
    const auto deadline = std::chrono::steady_clock::now() + limits.services;
    auto read = [&link, rsdPort]() -> quellink::Awaitable<quellink::rsd::RsdHandshake> {
        quellink::OwnedStream stream = co_await link.connectToServicePort(rsdPort);
        co_return co_await quellink::rsd::RsdHandshake::create(std::move(stream));
    };
    for (;;) {
        quellink::rsd::RsdHandshake fresh = co_await within(read(), limits.handshake, "RSD handshake");
        if (mounted(fresh)) co_return fresh;
        if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
        co_await quellink::sleepFor(limits.servicesPause);
    }
}

quellink::Awaitable<void> mount(session::Tunnel& tunnel, const Callbacks& callbacks, const std::string& folder) {
    MountLimits limits;
    co_await mount(tunnel, callbacks, folder, limits);
}

quellink::Awaitable<void> mount(session::Tunnel& tunnel, const Callbacks& callbacks, const std::string& folder,
                                MountLimits limits) {
    using quellink::cryptexd::CryptexdClient;
    if (!tunnel.rsd.services.contains(std::string(CryptexdClient::rsdName)))
        throw StepFailure("the device has no developer services and no cryptexd to install them", TB_FAILURE_OTHER);
    callbacks.state(TB_STATE_INSTALLING_DISK_IMAGE, "installing the developer disk image");

    // An image may be there already, its services still coming up.
    std::optional<InstalledCryptex> installed =
        co_await within(quellink::cryptexd::installedDdi(tunnel.rsd, tunnel.link), limits.installedCheck,
                        "the device is still busy with a developer disk image install (cryptexd)");
    if (installed) {
        callbacks.log("developer disk image " + installed->version + " installed; waiting for its services");
        std::optional<quellink::rsd::RsdHandshake> fresh = co_await services(tunnel.link, tunnel.rsdPort, limits);
        if (fresh) {
            tunnel.rsd = std::move(*fresh);
            co_return;
        }
    }

    std::optional<Cryptex1Assets> assets;
    std::optional<std::string> unusable;
    try {
        assets.emplace(co_await loadBundle(folder));
    } catch (...) {
        unusable = "no usable developer disk image in " + folder + ": " + libraryDiagnostic(std::current_exception());
    }
    if (unusable) throw StepFailure(*unusable, TB_FAILURE_DISK_IMAGE);

    if (installed) {
        // The same image again would bring no other services.
        if (version(*assets) == installed->version)
            throw StepFailure("developer disk image " + installed->version +
                                  " is installed, but the device lists no screen service",
                              TB_FAILURE_OTHER);
        callbacks.log("developer disk image " + installed->version + " has no screen service; replacing it with Xcode's");
        auto uninstall = [&tunnel, &installed]() -> quellink::Awaitable<bool> {
            auto client = co_await tunnel.rsd.connect<CryptexdClient>(tunnel.link);
            co_await std::move(client).uninstall(installed->identifier, installed->version);
            co_return true;
        };
        co_await within(uninstall(), limits.uninstall, "uninstalling the developer disk image");
    }

    std::optional<std::optional<InstalledCryptex>> done;
    std::optional<std::string> failed;
    try {
        done.emplace(co_await quellink::withTimeout(quellink::cryptexd::installDdi(tunnel.rsd, tunnel.link, *assets),
                                                    limits.install));
    } catch (const QuellinkError& error) {
        failed = installError(error);
    } catch (const quellink::IoError& error) {
        failed = installError(QuellinkError::socket(error));
    } catch (...) {
        failed = "couldn't install the developer disk image: " + libraryDiagnostic(std::current_exception());
    }
    if (failed) throw StepFailure(*failed, TB_FAILURE_OTHER);
    if (!*done)
        throw StepFailure("installing the developer disk image took over " + wholeSeconds(limits.install) + " s",
                          TB_FAILURE_OTHER);
    callbacks.log("installed developer disk image " + (*done)->version);

    std::optional<quellink::rsd::RsdHandshake> fresh = co_await services(tunnel.link, tunnel.rsdPort, limits);
    if (!fresh)
        throw StepFailure("the developer disk image is installed, but the device lists no screen service",
                          TB_FAILURE_OTHER);
    tunnel.rsd = std::move(*fresh);
}

}  // namespace tolvane::bridge::ddi
