/*
 * Serves a device's vitals, crash reports, app files and log over adb, and hands a device that
 * isn't Android to SimulatorDeviceFiles. Crash texts are read together with their list and kept
 * per device in androidCrashes_, which later answers for single reports and decides whether a
 * deletion covers the whole log. App files are reached through run-as, so the package name is
 * checked first and run-as's refusals are turned into plain sentences. A log capture just notes
 * the device's time; the lines are fetched afterwards from that time on.
 */
#include "android/AndroidDeviceFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "android/ADB.h"
#include "android/AndroidFiles.h"
#include "android/AndroidLauncher.h"
#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "logging/LogFile.h"
#include "platform/Shell.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr double runAsTimeout = 60;
// Transfers get longer than the other run-as commands, since their duration grows with the file.
constexpr double transferTimeout = 300;
constexpr double clockTimeout = 15;
constexpr double logcatTimeout = 60;

// The device's serial, with the package name checked before anything runs.
std::string appSerial(const std::string& package, const DeviceRecord& device) {
    // The name goes unquoted into the run-as lines, so callers get their serial here, before they
    // build one.
    auto serial = DeviceFiles::adbSerial(device);
    AndroidLauncher::requirePackageName(package);
    return serial;
}

// Runs adb for an app of the device; every failure as runAsFailure tells it.
Shell::Output runForApp(const std::vector<std::string>& arguments, const std::string& package,
                        const std::string& serial, double timeout,
                        const std::optional<std::vector<std::uint8_t>>& input = std::nullopt) {
    try {
        return ADB::run(arguments, serial, AndroidSDK::locate(), timeout, input);
    } catch (const CancellationError&) {
        // A cancelled task isn't a refusal by run-as, so it passes on without being put into
        // words.
        throw;
    } catch (const std::exception& failure) {
        // Failures that runAsFailure doesn't know are rethrown below as they came, with their own
        // type and message.
        if (auto sentence = AndroidDeviceFiles::runAsFailure(failure, package)) throw *sentence;
        throw;
    }
}

}  // namespace

DeviceVitals AndroidDeviceFiles::vitals(const DeviceRecord& device) {
    if (!device.isAndroid()) return SimulatorDeviceFiles::vitals(device);
    return AndroidFiles::vitals(adbSerial(device));
}

std::vector<DeviceReport> AndroidDeviceFiles::reports(const DeviceRecord& device, bool flush) {
    if (!device.isAndroid()) return SimulatorDeviceFiles::reports(device, flush);
    auto read = AndroidFiles::crashReports(adbSerial(device));
    std::map<std::string, std::vector<std::uint8_t>> texts;
    std::vector<DeviceReport> listed;
    listed.reserve(read.size());
    for (auto& [report, text] : read) {
        // The path serves as the key before the report itself is moved into the list on the next
        // line; the other way round the key could be empty.
        texts[report.path] = std::move(text);
        listed.push_back(std::move(report));
    }
    // Replaces the device's whole set, so reports gone from the log disappear here too. If reading
    // fails above, the earlier set stays.
    androidCrashes_.write([&](auto& crashes) { crashes[device.udid.text()] = std::move(texts); });
    return listed;
}

std::vector<std::uint8_t> AndroidDeviceFiles::contents(const DeviceReport& report, const DeviceRecord& device) {
    if (!device.isAndroid()) return SimulatorDeviceFiles::contents(report, device);
    const auto kept = [&] {
        // Answers a copy, which stays valid when a later listing replaces the kept texts.
        return androidCrashes_.read([&](const auto& crashes) -> std::optional<std::vector<std::uint8_t>> {
            const auto texts = crashes.find(device.udid.text());
            if (texts == crashes.end()) return std::nullopt;
            const auto text = texts->second.find(report.path);
            if (text == texts->second.end()) return std::nullopt;
            return text->second;
        });
    };
    if (auto text = kept()) return std::move(*text);
    // Called for its side effect of refilling androidCrashes_. A report not yet listed gets this
    // one fresh read before it is declared gone.
    reports(device, true);
    if (auto text = kept()) return std::move(*text);
    throw TolvaneError::localized(LocalizedString("%@ is no longer in %@'s crash log", {report.name, device.name}));
}

void AndroidDeviceFiles::deleteReports(const std::vector<DeviceReport>& reports, const DeviceRecord& device) {
    if (!device.isAndroid() || reports.empty()) return SimulatorDeviceFiles::deleteReports(reports, device);
    // Sets make order and duplicates in the selection irrelevant to the comparison below.
    std::set<std::string> chosen;
    for (const auto& report : reports) chosen.insert(report.path);
    const auto listed = androidCrashes_.read([&](const auto& crashes) {
        std::set<std::string> paths;
        if (const auto texts = crashes.find(device.udid.text()); texts != crashes.end())
            for (const auto& entry : texts->second) paths.insert(entry.first);
        return paths;
    });
    // The selection must equal the last listing exactly. With a, b and c listed, choosing a and b
    // is refused; so is any choice for a device whose reports haven't been listed, as its set is
    // empty.
    if (chosen != listed)
        throw TolvaneError::localized(LocalizedString(
            "Android keeps its crashes in one log, which is cleared whole: select them all to delete them."));
    AndroidFiles::clearCrashReports(adbSerial(device));
    // Emptied after the device's log is, so a failed clearing leaves the kept texts readable.
    androidCrashes_.write([&](auto& crashes) { crashes[device.udid.text()].clear(); });
}

std::string AndroidDeviceFiles::runAs(const std::string& command, const std::string& package,
                                      const std::string& serial) {
    // The command is part of one line that the device's shell parses, so callers quote the paths
    // they put into it.
    return runForApp({"shell", "run-as " + package + " " + command}, package, serial, runAsTimeout).stdoutText();
}

std::optional<TolvaneError> AndroidDeviceFiles::runAsFailure(const std::exception& failure,
                                                             const std::string& package) {
    // The words run-as refuses a release build and a package that isn't
    // installed with.
    const auto* known = dynamic_cast<const AppLocalizedError*>(&failure);
    // A pointer cast gives null for other exception types instead of throwing; for those, what()
    // supplies the words to search.
    const std::string said = known ? known->localizedMessage() : failure.what();
    if (said.find("not debuggable") != std::string::npos)
        return TolvaneError("Android only opens the data of debuggable apps (a debug build, as Android Studio's "
                            "Device Explorer): " +
                            package + " isn't one.");
    if (said.find("unknown package") != std::string::npos || said.find("is unknown") != std::string::npos)
        return TolvaneError(package + " isn't installed.");
    return std::nullopt;
}

std::vector<AppFileEntry> AndroidDeviceFiles::appFiles(const std::string& bundleID, const std::string& path,
                                                       const DeviceRecord& device) {
    if (!device.isAndroid()) return SimulatorDeviceFiles::appFiles(bundleID, path, device);
    const auto clean = AppFilePath::clean(path);
    const auto serial = appSerial(bundleID, device);
    // run-as starts in the app's data folder: paths are relative to it.
    const auto listing = runAs("ls -la " + ADB::quote(clean.empty() ? "." : clean), bundleID, serial);
    return AppFileEntry::entriesInListing(listing);
}

std::int64_t AndroidDeviceFiles::downloadAppFile(const std::string& bundleID, const std::string& path,
                                                 const DeviceRecord& device, const fs::path& destination) {
    if (!device.isAndroid()) return SimulatorDeviceFiles::downloadAppFile(bundleID, path, device, destination);
    // Path and destination are settled before the device is asked anything.
    const auto clean = fileToDownload(path, destination);
    const auto serial = appSerial(bundleID, device);
    const auto quoted = ADB::quote(clean);
    // Asked before the destination is created, so a folder is refused without leaving a file
    // behind. stat doesn't follow links without -L, so a symbolic link is refused as well.
    const auto kind = text::trimmed(runAs("stat -c %F " + quoted, bundleID, serial));
    // "regular file", or "regular empty file".
    if (!kind.starts_with("regular"))
        throw TolvaneError(clean + " is not a file in " + bundleID + "'s data (it's a " + kind + ").");
    // stat has shown that run-as takes the app: cat's failures are adb's own.
    // The bytes go straight from adb into the file, so a file of any size
    // never sits in memory here.
    std::int64_t copied = 0;
    // adb writes to the descriptor itself, so the byte count isn't seen here and is taken from the
    // file's size while the descriptor is still open. Mode 0600 leaves the copy to its owner
    // alone.
    writeNewFileFrom(destination, [&](int descriptor) {
        ADB::run({"exec-out", "run-as " + bundleID + " cat " + quoted}, serial, AndroidSDK::locate(), transferTimeout,
                 std::nullopt, descriptor);
        struct stat written {};
        if (::fstat(descriptor, &written) != 0)
            throw std::system_error(errno, std::generic_category(), "stat " + destination.string());
        copied = static_cast<std::int64_t>(written.st_size);
    }, 0600);
    return copied;
}

std::int64_t AndroidDeviceFiles::uploadAppFile(const fs::path& source, const std::string& bundleID,
                                               const std::string& path, const DeviceRecord& device) {
    if (!device.isAndroid()) return SimulatorDeviceFiles::uploadAppFile(source, bundleID, path, device);
    const auto clean = fileToUpload(path);
    std::error_code error;
    const auto sourceSize = fs::file_size(source, error);
    // On an error file_size answers the largest unsigned value, which the cast would make -1.
    // Taking 0 passes the limit test and lets the read below report why the file can't be used.
    const std::int64_t size = error ? 0 : static_cast<std::int64_t>(sourceSize);
    const auto serial = appSerial(bundleID, device);
    // Tested by size before reading, so a file over the limit isn't loaded into memory first.
    if (size > uploadLimit)
        throw TolvaneError(source.filename().string() + " is " + fileByteCountText(size) +
                           ": Android uploads go through the app's shell (run-as) and stop at " +
                           fileByteCountText(uploadLimit) + ".");
    const auto contents = paths::readContents(source);
    // errno may be 0 here, which would read as success in the message; EIO stands in then.
    if (!contents) throw std::system_error(errno ? errno : EIO, std::generic_category(), "read " + source.string());
    std::string script;
    if (const auto slash = clean.rfind('/'); slash != std::string::npos)
        script = "mkdir -p " + ADB::quote(clean.substr(0, slash)) + " && ";
    // For "a/b/c.txt" the script is mkdir -p a/b && cat > a/b/c.txt, for "c.txt" just the cat.
    // Paths are quoted for the inner shell and the whole script again for the outer one; otherwise
    // "&&" and ">" would be handled by the device's shell, outside run-as and without the app's
    // rights.
    script += "cat > " + ADB::quote(clean);
    // No terminal (-T), so the bytes reach cat as they are.
    runForApp({"shell", "-T", "run-as " + bundleID + " sh -c " + ADB::quote(script)}, bundleID, serial,
              transferTimeout, std::vector<std::uint8_t>(contents->begin(), contents->end()));
    // Counts the bytes read from the source and handed to adb; the device isn't asked for the size
    // it stored.
    return static_cast<std::int64_t>(contents->size());
}

std::shared_ptr<DeviceLogCapture> AndroidDeviceFiles::beginLogCapture(const DeviceRecord& device,
                                                                       const DeviceLogRequest& request) {
    if (!device.isAndroid()) return SimulatorDeviceFiles::beginLogCapture(device, request);
    const auto serial = adbSerial(device);
    // The device's own clock says where its log is read from later.
    const auto said = text::trimmed(ADB::shell(serial, "date +%s", AndroidSDK::locate(), clockTimeout));
    // Anything but a number, such as an error text, would later make a meaningless start time for
    // logcat.
    if (!text::decimalInteger(said))
        throw TolvaneError(device.name + " didn't say its time (" + said + "), which its log is read from.");
    return std::make_shared<DeviceLogCapture>(request, said);
}

std::vector<DeviceLogLine> AndroidDeviceFiles::capturedLines(const DeviceLogCapture& capture,
                                                             const DeviceRecord& device,
                                                             const DeviceLogFilter& filter) {
    if (!device.isAndroid()) return SimulatorDeviceFiles::capturedLines(capture, device, filter);
    const auto serial = adbSerial(device);
    const auto sdk = AndroidSDK::locate();
    // Checked up front, because the catch-all below would take a missing adb for a logcat without
    // uids and try again.
    if (!sdk.adb) throw TolvaneError(AndroidSDK::missingMessage());
    // The fraction matters: logcat reads a plain number after -T as a count of lines, but
    // "1700000000.000" as a time. Without a noted start, "0.000" reaches back to the beginning of
    // the log.
    const auto start = capture.deviceStart.value_or("0") + ".000";
    const auto logcat = [&](bool withUID) {
        std::vector<std::string> arguments{"logcat", "-d", "-v", "threadtime"};
        if (withUID) arguments.insert(arguments.end(), {"-v", "uid"});
        arguments.insert(arguments.end(), {"-T", start});
        return ADB::run(arguments, serial, sdk, logcatTimeout);
    };
    Shell::Output output;
    try {
        // Any failure except cancellation leads to the second try, a time-out included, so a
        // silent device can take twice logcatTimeout.
        output = logcat(true);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // Devices whose logcat has no uid column: the lines without uids.
        output = logcat(false);
    }
    return threadtimeLines(output.stdoutText());
}

}  // namespace tolvane
