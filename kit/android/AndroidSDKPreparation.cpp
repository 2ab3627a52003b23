// What the emulator needs of its SDK besides itself, and the installed
// revisions of the SDK's packages.
#include <algorithm>
#include <filesystem>

#include "android/ADB.h"
#include "android/AVDFiles.h"
#include "android/AndroidInstallItem.h"
#include "android/AndroidLicenses.h"
#include "android/AndroidPackageInstalling.h"
#include "android/AndroidRepository.h"
#include "foundation/Paths.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "platform/URLLoading.h"

namespace tolvane {

namespace {

// The lead sentence and a sentence after it, each in English and in the
// user's language.
TolvaneError afterLead(const AgentText& lead, const LocalizedString& rest) {
    const auto then = AgentText::resolve(rest);
    return TolvaneError(AgentText(lead.english + " " + then.english, lead.localized + " " + then.localized));
}

std::string strippedDescription(const std::exception& error) {
    const std::string description = displayDescription(error);
    const auto keep = [](char c) { return c != '.' && c != ' '; };
    const auto first = std::find_if(description.begin(), description.end(), keep);
    const auto last = std::find_if(description.rbegin(), description.rend(), keep).base();
    return first < last ? std::string(first, last) : std::string();
}

}  // namespace

std::optional<std::vector<std::int64_t>> AndroidSDK::installedRevision(const std::string& folder,
                                                                       const std::filesystem::path& root) {
    const auto contents = paths::readContents(root / folder / "source.properties");
    if (!contents || !text::isValidUTF8(*contents)) return std::nullopt;
    const auto values = AVDFiles::parseINI(*contents);
    const auto found = values.find("Pkg.Revision");
    if (found == values.end()) return std::nullopt;
    const auto words = text::nonEmptyPieces(found->second, ' ');
    if (words.empty()) return std::nullopt;
    std::vector<std::int64_t> revision;
    for (const auto piece : text::nonEmptyPieces(words.front(), '.'))
        if (const auto number = text::decimalInteger(piece)) revision.push_back(*number);
    if (revision.empty()) return std::nullopt;
    return revision;
}

void AndroidSDK::prepareEmulatorSDK(const AndroidSDK& sdk, const std::function<AndroidRepository()>& repository,
                                    AndroidPackageInstalling& installer) {
    const auto& root = sdk.installRoot;
    if (!hasPlatforms(root)) {
        try {
            std::filesystem::create_directories(root / "platforms");
            // A plain file of that name stays a file.
            if (!hasPlatforms(root))
                throw std::filesystem::filesystem_error("not a folder", root / "platforms",
                                                        std::make_error_code(std::errc::not_a_directory));
        } catch (const std::exception& error) {
            throw TolvaneError::localized(LocalizedString(
                "The emulator's Android SDK (%@) has no platforms folder, which the emulator needs to start, and "
                "Tolvane couldn't make one: %@",
                {root.string(), displayDescription(error)}));
        }
        Log::info("android: made the emulator's SDK a platforms folder");
    }
    if (hasPlatformTools(root)) return;

    const auto lead = AgentText::resolve(LocalizedString(
        "The emulator's Android SDK (%@) has no platform-tools, and the emulator needs them to start.",
        {root.string()}));

    AndroidRepository list;
    try {
        list = repository();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        if (const auto* url = dynamic_cast<const URLError*>(&error); url && url->code() == URLError::Code::cancelled)
            throw CancellationError();
        const auto description = strippedDescription(error);
        const auto tryAgain = Localization::lookup(LocalizedString("try again"));
        const bool advises = text::containsCaseInsensitive(description, "try again") ||
                             text::containsCaseInsensitive(description, tryAgain);
        if (advises) throw afterLead(lead, LocalizedString("Tolvane couldn't download them: %@.", {description}));
        throw afterLead(lead, LocalizedString("Tolvane couldn't download them: %@. Check the internet connection "
                                              "and try again.",
                                              {description}));
    }

    const auto package = list.newest("platform-tools", AndroidRepository::hostArch);
    const auto item = package ? AndroidInstallItem::make(*package, list.licenses, AndroidRepository::hostArch)
                              : std::nullopt;
    if (!item) throw afterLead(lead, LocalizedString("Google's list of Android tools has none for this computer."));

    if (item->licenseID) {
        const auto text = list.licenses.find(*item->licenseID);
        if (text == list.licenses.end() || !AndroidLicenses::isAccepted(*item->licenseID, text->second, sdk))
            throw afterLead(lead, LocalizedString("Create an emulator with the + button › New Emulator… to install "
                                                  "them after agreeing to Google's license, or run "
                                                  "sdkmanager --sdk_root=\"%@\" platform-tools.",
                                                  {root.string()}));
        try {
            AndroidLicenses::accept(*item->licenseID, text->second, root);
        } catch (const std::exception& error) {
            throw afterLead(lead, LocalizedString("Tolvane couldn't record Google's license in it: %@",
                                                  {displayDescription(error)}));
        }
    }

    Log::info("android: the emulator's SDK has no platform-tools: installing " + item->path + " " +
              package->revisionString());
    try {
        installer.install(*item, root, [](std::int64_t) {});
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw afterLead(lead, LocalizedString("Tolvane couldn't install them: %@", {displayDescription(error)}));
    }
    sdk.markEmulatorOnlyPlatformTools();
}

}  // namespace tolvane
