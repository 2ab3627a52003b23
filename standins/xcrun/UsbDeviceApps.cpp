/*
 * Talks to a USB device through usbmuxd to install an app bundle, read the device's name and find
 * the app that opens a URL scheme. Each of these takes the pair record, opens a lockdown session
 * and has it start whatever services are needed, which are then reached over connections of their
 * own. An install copies the bundle in through the file service, then asks the installation proxy
 * to install that copy. Problems inside are thrown as UsbRefusal; the install and the scheme
 * search turn them into devicectl failures, while the name lookup falls back to the UDID.
 */
#include "UsbDeviceApps.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "DeviceCtlAnswers.h"
#include "SimulatorHome.h"
#include "hostlink/HostConnection.h"
#include "protocols/usbmux/UsbmuxClient.h"

namespace tolvane::standin {

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t lockdownPort = 62078;
// Both halves of an install rely on this relative path: the file service writes beneath it and
// PackagePath names the bundle there.
constexpr const char* stagingFolder = "PublicStaging";

// A refusal of the install, told as devicectl tells it.
struct UsbRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The service's answer to StartService: its port and whether it talks TLS.
struct StartedService {
    std::uint16_t port = 0;
    bool tls = false;
};

// A lockdown connection whose session is started by the constructor, so an object that exists has
// been accepted by the device. It keeps the pair record because TLS is set up from it, here and on
// the service connections.
class LockdownSession {
  public:
    LockdownSession(const std::string& usbmuxd, const UsbDevice& device, PlistDictionary record)
        : usbmuxd_(usbmuxd), device_(device), record_(std::move(record)),
          lockdown_(usbmuxd, lockdownPort, device.deviceID) {
        // Reads record_ and not the parameter, which has been moved from by now.
        auto started = lockdown_.exchange(PlistDictionary{{"Label", "devicectl"},
                                                          {"Request", "StartSession"},
                                                          {"HostID", textOf(record_, "HostID")},
                                                          {"SystemBUID", textOf(record_, "SystemBUID")}});
        if (const auto error = textOf(started, "Error"); !error.empty()) throw UsbRefusal(lockdownError(error));
        // TLS begins only when the answer asks for it, and before any further exchange. A missing
        // key or one that isn't a boolean counts as no.
        const auto* ssl = started.find("EnableSessionSSL");
        if (ssl && ssl->boolean() && *ssl->boolean() && !lockdown_.startTls(record_))
            throw UsbRefusal("The device refused this Mac's pairing.");
    }

    StartedService start(const std::string& service) {
        auto answer = lockdown_.exchange(PlistDictionary{{"Label", "devicectl"},
                                                         {"Request", "StartService"},
                                                         {"Service", service}});
        if (const auto error = textOf(answer, "Error"); !error.empty()) throw UsbRefusal(lockdownError(error));
        const auto* port = answer.find("Port");
        const auto* ssl = answer.find("EnableServiceSSL");
        // The port may be absent, of another type or outside int64, so each step is tested before
        // the value is used below.
        if (!port || !port->integer() || !port->integer()->int64())
            throw UsbRefusal("The device didn't start " + service + ".");
        return {static_cast<std::uint16_t>(*port->integer()->int64()), ssl && ssl->boolean() && *ssl->boolean()};
    }

    // A lockdown value of the device's own domain; "" when it has none.
    std::string value(const std::string& key) {
        auto answer = lockdown_.exchange(PlistDictionary{{"Label", "devicectl"}, {"Request", "GetValue"}, {"Key", key}});
        return textOf(answer, "Value");
    }

    // A connection to a service the device started.
    std::unique_ptr<HostConnection> connect(const StartedService& service) {
        auto connection = std::make_unique<HostConnection>(usbmuxd_, service.port, device_.deviceID);
        // Each service says for itself whether it talks TLS, independently of the lockdown
        // session's own setting.
        if (service.tls && !connection->startTls(record_)) throw UsbRefusal("The device refused this Mac's pairing.");
        return connection;
    }

  private:
    // Errors the user can act on get plain advice; others keep the device's own word in brackets
    // so that it isn't lost.
    static std::string lockdownError(const std::string& error) {
        if (error == "PasswordProtected") return "The device is locked. Unlock it and try again.";
        if (error == "InvalidHostID" || error == "PairingDialogResponsePending" || error == "UserDeniedPairing")
            return "The device isn't paired with this Mac.";
        return "The device refused the connection (" + error + ").";
    }

    std::string usbmuxd_;
    UsbDevice device_;
    PlistDictionary record_;
    HostConnection lockdown_;
};

// The device's file service: just what copying a folder in takes.
class AfcWriter {
  public:
    explicit AfcWriter(HostConnection& connection) : connection_(connection) {}

    void makeFolder(const std::string& path) {
        const auto status = request(9, text(path), {});
        // A folder that is there already is fine (object exists).
        if (status != 0 && status != 16) throw UsbRefusal("The device couldn't make " + path + ".");
    }

    // The answer to the open carries an eight-byte handle, which the later requests send back to
    // name the file. Empty content skips the loop, so such a file is only opened and closed off.
    void writeFile(const std::string& path, const std::string& bytes) {
        std::vector<std::uint8_t> open = le64(3);  // write, create, truncate
        const auto name = text(path);
        open.insert(open.end(), name.begin(), name.end());
        std::vector<std::uint8_t> handle;
        if (request(13, open, {}, &handle) != 0 || handle.size() < 8)
            throw UsbRefusal("The device couldn't write " + path + ".");
        const std::vector<std::uint8_t> file(handle.begin(), handle.begin() + 8);
        constexpr std::size_t chunk = 1 << 20;
        // Content goes out in pieces of 1 MiB. With 2.5 MiB the offsets are 0, 1 and 2 MiB, and
        // substr cuts the last piece to the remaining half.
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            const auto part = bytes.substr(at, chunk);
            if (request(16, file, std::vector<std::uint8_t>(part.begin(), part.end())) != 0)
                throw UsbRefusal("The device couldn't write " + path + ".");
        }
        request(20, file, {});
    }

  private:
    // Lowest byte first, whatever the host's own order: 40 becomes 0x28 followed by seven zero
    // bytes.
    static std::vector<std::uint8_t> le64(std::uint64_t value) {
        std::vector<std::uint8_t> out(8);
        for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        return out;
    }
    // Starts at the highest byte and shifts it up as the lower ones join. The unsigned cast keeps
    // a byte such as 0x90 from being sign-extended over the rest. The caller must know that eight
    // bytes follow `at`.
    static std::uint64_t readLe64(const std::string& bytes, std::size_t at) {
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
        return value;
    }
    // Paths travel with a closing zero byte.
    static std::vector<std::uint8_t> text(const std::string& value) {
        std::vector<std::uint8_t> out(value.begin(), value.end());
        out.push_back(0);
        return out;
    }

    // Sends one packet; the status it was answered with (0 for a handle or
    // data answer), and that answer's fixed arguments in `answered`.
    std::uint64_t request(std::uint64_t operation, const std::vector<std::uint8_t>& header,
                          const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>* answered = nullptr) {
        std::string packet;
        const auto put = [&](std::uint64_t value) {
            for (const auto byte : le64(value)) packet.push_back(static_cast<char>(byte));
        };
        packet.append("CFA6LPAA");
        // The first length counts the whole packet, the second stops before the payload; both
        // include the 40 bytes of marker and numbers. An 8-byte handle with 1000 bytes of data
        // gives 1048 and 48.
        put(40 + header.size() + payload.size());
        put(40 + header.size());
        put(packetNumber_++);
        put(operation);
        packet.append(header.begin(), header.end());
        packet.append(payload.begin(), payload.end());
        connection_.sendBytes(packet);

        const auto head = connection_.readBytes(40);
        if (head.size() < 40 || head.compare(0, 8, "CFA6LPAA") != 0) throw UsbRefusal("The device's file service closed.");
        // The answer is laid out like the request: lengths at 8 and 16, packet number at 24, kind
        // at 32.
        const auto entire = readLe64(head, 8);
        const auto headerLength = readLe64(head, 16);
        const auto kind = readLe64(head, 32);
        // Must come before the subtractions below, which are unsigned: a length under 40 would
        // wrap to an enormous one. The 64 MiB ceiling bounds what a single answer can make this
        // read.
        if (headerLength < 40 || entire < headerLength || entire > (64u << 20))
            throw UsbRefusal("The device's file service sent a broken answer.");
        // Takes in the answer's payload too, though only the fixed arguments are kept. Bytes left
        // behind would be read as the head of the next answer.
        const auto rest = connection_.readBytes(static_cast<std::size_t>(entire - 40));
        if (rest.size() < entire - 40) throw UsbRefusal("The device's file service closed.");
        const std::string fixed = rest.substr(0, static_cast<std::size_t>(headerLength - 40));
        if (answered) answered->assign(fixed.begin(), fixed.end());
        if (kind == 1) return fixed.size() >= 8 ? readLe64(fixed, 0) : 0;
        return 0;
    }

    // Borrowed, so the connection must outlive the writer.
    HostConnection& connection_;
    std::uint64_t packetNumber_ = 0;
};

// Copies the folder's files and folders under `into` on the device.
void copyFolder(AfcWriter& afc, const fs::path& folder, const std::string& into) {
    // The folder has to exist before anything is written into it. One left by an earlier install
    // is accepted, so a repeated copy writes into it.
    afc.makeFolder(into);
    std::vector<fs::directory_entry> entries{fs::directory_iterator(folder), fs::directory_iterator()};
    // A directory iterator gives no fixed order; sorting makes the copy run the same way each
    // time.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        const auto target = into + "/" + entry.path().filename().string();
        // Both tests follow symbolic links, so a link is copied as the file or folder it points
        // to. Entries of other kinds are passed over.
        if (entry.is_directory())
            copyFolder(afc, entry.path(), target);
        else if (entry.is_regular_file())
            afc.writeFile(target, readText(entry.path()));
    }
}

// Parse errors are swallowed so that they end in the same refusal as an identifier that is absent,
// empty or not a string.
std::string bundleIdentifierOf(const fs::path& app) {
    try {
        const auto info = PropertyList::read(readText(app / "Info.plist"));
        const auto* values = info.dictionary();
        const auto* id = values ? values->find("CFBundleIdentifier") : nullptr;
        if (id && id->string() && !id->string()->empty()) return *id->string();
    } catch (const std::exception&) {
    }
    throw UsbRefusal("The application's Info.plist could not be read.");
}

// A session with the device under the pair record usbmuxd keeps for it.
LockdownSession pairedSession(const UsbDevice& device) {
    PlistDictionary record;
    try {
        record = Usbmux::readPairRecord(device.udid);
    } catch (const std::exception&) {
        throw UsbRefusal("The device isn't paired with this Mac.");
    }
    return LockdownSession(Usbmux::defaultAddress(), device, std::move(record));
}

std::string lowercased(std::string text) {
    // tolower is undefined for negative values, which a plain char can hold; hence the cast to
    // unsigned char.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether an installation proxy entry's URL types hold the scheme.
bool declaresScheme(const PlistDictionary& entry, const std::string& scheme) {
    // Only the declared side is lowered, so `scheme` must arrive in lower case: a declared "MyApp"
    // matches "myapp" but not "MyApp".
    const auto* types = entry.find("CFBundleURLTypes");
    if (!types || !types->array()) return false;
    for (const auto& type : *types->array()) {
        const auto* schemes = type.dictionary() ? type.dictionary()->find("CFBundleURLSchemes") : nullptr;
        if (!schemes || !schemes->array()) continue;
        for (const auto& each : *schemes->array())
            if (each.string() && lowercased(*each.string()) == scheme) return true;
    }
    return false;
}

}  // namespace

std::optional<UsbDevice> findUsbDevice(const std::string& udid) {
    try {
        // An entry with the right UDID but another connection type is passed over. The UDID
        // comparison is exact, so letter case counts.
        for (const auto& device : Usbmux::listDevices())
            if (device.udid == udid && device.connectionType == Usbmux::ConnectionType::usb)
                return UsbDevice{device.deviceID, device.udid};
    } catch (const std::exception&) {
        // No usbmuxd: no device on USB.
    }
    return std::nullopt;
}

UsbInstall installOverUsb(const UsbDevice& device, const fs::path& source, const std::vector<std::string>& words) {
    auto app = source;
    // A trailing slash leaves the filename empty: "build/Demo.app/" becomes "build/Demo.app",
    // which the extension test and the staged name depend on.
    if (app.filename().empty()) app = app.parent_path();
    std::error_code ec;
    // With an error code given, a path that can't be examined counts as no folder and gets
    // devicectl's message instead of a filesystem exception.
    if (!fs::is_directory(app, ec) || app.extension() != ".app")
        throw devicectlFailure(words, 3002,
                               "Failed to install the app on the device. An application bundle was not found at the "
                               "provided path.");
    try {
        // Read before the device is contacted, so a bundle without a usable identifier fails with
        // nothing copied.
        const auto bundleID = bundleIdentifierOf(app);
        auto session = pairedSession(device);
        const std::string staged = std::string(stagingFolder) + "/" + app.filename().string();
        {
            // The scope closes the file service's connection once the copy is done. The session
            // outlives it, because it still has to start the installation proxy.
            const auto afcService = session.start("com.apple.afc");
            auto files = session.connect(afcService);
            AfcWriter afc(*files);
            // copyFolder makes the bundle's folder but not the one above it.
            afc.makeFolder(stagingFolder);
            copyFolder(afc, app, staged);
        }
        const auto proxyService = session.start("com.apple.mobile.installation_proxy");
        auto proxy = session.connect(proxyService);
        proxy->send(PlistDictionary{{"Command", "Install"},
                                    {"PackagePath", staged},
                                    {"ClientOptions", PlistDictionary{{"PackageType", "Developer"}}}});
        // The proxy reports progress in a series of answers. Those with neither an error nor the
        // Complete status are passed over, and an answer that can't be had ends the install as a
        // refusal.
        for (;;) {
            const auto answer = proxy->read();
            if (!answer) throw UsbRefusal("The device's installation service closed.");
            if (const auto error = textOf(*answer, "Error"); !error.empty()) {
                const auto description = textOf(*answer, "ErrorDescription");
                throw UsbRefusal(description.empty() ? error : description);
            }
            if (textOf(*answer, "Status") == "Complete") break;
        }
        // This URL is put together from the bundle identifier and the folder's name; it isn't
        // taken from the device's answers.
        return {bundleID, "file:///private/var/containers/Bundle/Application/" + bundleID + "/" +
                              app.filename().string() + "/"};
    } catch (const UsbRefusal& refusal) {
        throw devicectlFailure(words, 3002, fmt::format("Failed to install the app on the device. {}", refusal.what()));
    } catch (const ToolExit&) {
        throw;
    } catch (const std::exception& error) {
        throw devicectlFailure(words, 3002, fmt::format("Failed to install the app on the device. {}", error.what()));
    }
}

std::string deviceNameOverUsb(const UsbDevice& device) {
    try {
        // The session lasts only for this statement. An empty name and an exception both lead to
        // the UDID, so the caller gets something to show even for a device that isn't paired.
        auto name = pairedSession(device).value("DeviceName");
        if (!name.empty()) return name;
    } catch (const std::exception&) {
    }
    return device.udid;
}

UsbSchemeOpener schemeOpenerOverUsb(const UsbDevice& device, const std::string& scheme,
                                    const std::vector<std::string>& words) {
    try {
        auto session = pairedSession(device);
        UsbSchemeOpener opener;
        opener.deviceName = session.value("DeviceName");
        if (opener.deviceName.empty()) opener.deviceName = device.udid;
        auto proxy = session.connect(session.start("com.apple.mobile.installation_proxy"));
        proxy->send(PlistDictionary{
            {"Command", "Browse"},
            {"ClientOptions",
             PlistDictionary{{"ApplicationType", "Any"},
                             {"ReturnAttributes", PropertyList::Array{"CFBundleIdentifier", "CFBundleURLTypes"}}}}});
        // Web addresses are matched to Safari by its bundle identifier, not by declared schemes,
        // so another app that declares https isn't chosen.
        const bool web = scheme == "http" || scheme == "https";
        for (;;) {
            const auto answer = proxy->read();
            if (!answer) throw UsbRefusal("The device's installation service closed.");
            if (const auto error = textOf(*answer, "Error"); !error.empty()) throw UsbRefusal(error);
            // The list can arrive in parts spread over several answers. It is looked at before the
            // status, so entries that come along with Complete still count.
            if (const auto* list = answer->find("CurrentList"); list && list->array())
                for (const auto& item : *list->array()) {
                    const auto* entry = item.dictionary();
                    // The first match wins. Later entries are skipped, but the answers are still
                    // read until Complete.
                    if (!entry || opener.app) continue;
                    const auto id = textOf(*entry, "CFBundleIdentifier");
                    if (id.empty()) continue;
                    if (web ? id == "com.apple.mobilesafari" : declaresScheme(*entry, scheme)) opener.app = id;
                }
            if (textOf(*answer, "Status") == "Complete") break;
        }
        // Finding no app isn't a failure here: opener.app is then simply left unset for the caller
        // to test.
        return opener;
    } catch (const UsbRefusal& refusal) {
        throw devicectlFailure(words, 1, refusal.what());
    } catch (const ToolExit&) {
        throw;
    } catch (const std::exception& error) {
        throw devicectlFailure(words, 1, error.what());
    }
}

}  // namespace tolvane::standin
