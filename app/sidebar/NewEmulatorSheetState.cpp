#include "sidebar/NewEmulatorSheetState.h"

#include <algorithm>
#include <system_error>

#include "android/AndroidEmulatorCreator.h"
#include "android/AndroidLicenses.h"
#include "android/AndroidRepository.h"
#include "foundation/Localization.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

std::string sheetText(std::string key, std::vector<std::string> args = {}) {
    return Localization::lookup(LocalizedString(std::move(key), std::move(args)));
}

// The oldest API level that the sheet lists without a warning.
constexpr int newestOlderLevel = 32;

std::optional<std::int64_t> volumeFreeSpace(const fs::path& path) {
    std::error_code error;
    const auto space = fs::space(path, error);
    if (error) return std::nullopt;
    return static_cast<std::int64_t>(space.available);
}

// The path itself when something is there, else its nearest ancestor that
// exists (a path of one component is taken as it is).
fs::path nearestExistingFolder(fs::path path) {
    std::error_code error;
    while (!fs::exists(path, error) && std::distance(path.begin(), path.end()) >= 2) path = path.parent_path();
    return path;
}

}  // namespace

NewEmulatorSheetState::NewEmulatorSheetState(AndroidSDK sdk, FreeSpace freeSpace)
    : sdk_(std::move(sdk)), freeSpace_(freeSpace ? std::move(freeSpace) : FreeSpace(volumeFreeSpace)) {
    if (auto chosen = AndroidDeviceProfile::named(profileID)) name = chosen->name;
}

void NewEmulatorSheetState::chooseProfile(const std::string& id) {
    if (id == profileID) return;
    profileID = id;
    if (!nameEdited) name = profile().name;
}

void NewEmulatorSheetState::typeName(const std::string& text) {
    name = text;
    nameEdited = true;
}

void NewEmulatorSheetState::chooseServices(AndroidSystemImage::Services next) {
    if (next == services) return;
    services = next;
    if (!imagePath) return;
    const auto current = std::find_if(catalog_.begin(), catalog_.end(),
                                      [&](const AndroidSystemImage& image) { return image.path() == *imagePath; });
    if (current == catalog_.end()) return;
    const auto twin = std::find_if(catalog_.begin(), catalog_.end(), [&](const AndroidSystemImage& image) {
        return image.services == next && image.apiLevel == current->apiLevel &&
               image.minorLevel == current->minorLevel;
    });
    if (twin == catalog_.end())
        imagePath.reset();
    else
        imagePath = twin->path();
}

void NewEmulatorSheetState::chooseImage(const std::string& path) { imagePath = path; }

AndroidDeviceProfile NewEmulatorSheetState::profile() const {
    if (auto chosen = AndroidDeviceProfile::named(profileID)) return *chosen;
    return AndroidDeviceProfile::all().front();
}

std::vector<AndroidSystemImage> NewEmulatorSheetState::serviceImages() const {
    std::vector<AndroidSystemImage> images;
    for (const auto& image : catalog_)
        if (image.services == services) images.push_back(image);
    return images;
}

std::optional<AndroidSystemImage> NewEmulatorSheetState::defaultImage() const {
    const auto images = serviceImages();
    // An installed plain release before a newer one that must download; a
    // plain release before a minor one.
    for (const auto& image : images)
        if (image.minorLevel == 0 && installedPaths_.contains(image.path())) return image;
    for (const auto& image : images)
        if (image.minorLevel == 0) return image;
    if (!images.empty()) return images.front();
    return std::nullopt;
}

std::optional<AndroidSystemImage> NewEmulatorSheetState::selectedImage() const {
    if (imagePath)
        for (const auto& image : serviceImages())
            if (image.path() == *imagePath) return image;
    return defaultImage();
}

std::string NewEmulatorSheetState::emulatorName() const {
    auto cleaned = AndroidEmulatorDefinition::cleanName(name);
    if (cleaned.empty()) return profile().name;
    return cleaned;
}

bool NewEmulatorSheetState::worksOffline(const Repository& repository) const {
    const auto image = selectedImage();
    return repository.error && image && installedPaths_.contains(image->path()) && sdk_.emulator && sdk_.adb;
}

bool NewEmulatorSheetState::canCreate(const Repository& repository) const {
    if (!selectedImage()) return false;
    if (!plan_.hasRoom) return false;
    if (!plan_.licenses.empty() && !agreed) return false;
    const auto first = name.find_first_not_of(" \t\n\r\v\f");
    if (first == std::string::npos) return false;
    if (repository.list) return true;
    return worksOffline(repository) && !emulatorLacksPlatformTools_;
}

std::string NewEmulatorSheetState::imageLabel(const AndroidSystemImage& image) const {
    auto label = image.versionName() + " (" + image.apiLabel() + ")";
    std::string detail;
    if (installedPaths_.contains(image.path())) {
        detail = sheetText("On this computer");
    } else if (image.package) {
        if (auto archive = image.package->archive(AndroidRepository::hostArch))
            detail = TransferRate::sizeText(archive->size);
    }
    if (!detail.empty()) label += " \u2014 " + detail;
    return label;
}

NewEmulatorSheetState::VersionEntries NewEmulatorSheetState::versionEntries(const Repository& repository) const {
    VersionEntries entries;
    const auto images = serviceImages();
    if (images.empty()) {
        entries.placeholder = repository.error ? sheetText("None on this computer") : sheetText("Loading…");
        return entries;
    }
    for (const auto& image : images)
        (image.apiLevel > newestOlderLevel ? entries.current : entries.older).push_back(image);
    return entries;
}

std::optional<std::string> NewEmulatorSheetState::oldVersionWarning() const {
    const auto image = selectedImage();
    if (!image || image->apiLevel > newestOlderLevel) return std::nullopt;
    return sheetText("%@ and older can hang while starting on newer Macs. Android 13 or newer is the safe choice.",
                     {image->versionName()});
}

std::string NewEmulatorSheetState::servicesNote() const {
    if (services == AndroidSystemImage::Services::googlePlay)
        return sheetText("Google Play: the Play Store and Google sign-in, like a phone from a store. It's a "
                         "production build, so there's no root access.");
    return sheetText("Google APIs: Google Play services without the Play Store. adb root works, for debugging "
                     "system apps.");
}

void NewEmulatorSheetState::loadCatalog(const Repository& repository) {
    std::vector<AndroidSystemImage> remote;
    if (repository.list) remote = repository.list->systemImages(AndroidRepository::hostABI);
    const auto local = AndroidSystemImage::installed(sdk_.installRoot, AndroidRepository::hostABI);
    installedPaths_.clear();
    for (const auto& image : local) installedPaths_.insert(image.path());
    emulatorLacksPlatformTools_ = sdk_.emulatorLacksPlatformTools();
    std::set<std::string> remotePaths;
    for (const auto& image : remote) remotePaths.insert(image.path());
    catalog_ = remote;
    for (const auto& image : local)
        if (!remotePaths.contains(image.path())) catalog_.push_back(image);
    // Google's entries stay ahead of installed-only ones of the same level.
    std::stable_sort(catalog_.begin(), catalog_.end(), [](const AndroidSystemImage& a, const AndroidSystemImage& b) {
        if (a.apiLevel != b.apiLevel) return a.apiLevel > b.apiLevel;
        return a.minorLevel > b.minorLevel;
    });
}

void NewEmulatorSheetState::updatePlan(const Repository& repository) {
    Plan next;
    if (const auto image = selectedImage()) {
        const AndroidRepository empty;
        const auto& list = repository.list ? *repository.list : empty;
        next.items = AndroidEmulatorCreator::neededItems(*image, list, sdk_);
        for (const auto& item : next.items) {
            if (!item.licenseID || next.licenses.contains(*item.licenseID)) continue;
            const auto text = list.licenses.find(*item.licenseID);
            if (text == list.licenses.end()) continue;
            if (!AndroidLicenses::isAccepted(*item.licenseID, text->second, sdk_))
                next.licenses.emplace(*item.licenseID, text->second);
        }
        std::int64_t total = 0;
        for (const auto& item : next.items) total += item.size;
        if (total > 0) {
            // Room for the archives and what they unpack to: three times the download.
            if (const auto free = freeSpace_(nearestExistingFolder(sdk_.installRoot)))
                next.hasRoom = 3 * total < *free;
        }
    }
    const auto ids = [](const Plan& plan) {
        std::vector<std::string> keys;
        for (const auto& [id, text] : plan.licenses) keys.push_back(id);
        return keys;
    };
    if (ids(next) != ids(plan_)) agreed = false;
    plan_ = std::move(next);
}

std::map<std::string, std::string> NewEmulatorSheetState::licensesToShow(const Repository& repository) const {
    if (!plan_.licenses.empty()) return plan_.licenses;
    std::map<std::string, std::string> shown;
    if (!repository.list) return shown;
    for (const auto& item : plan_.items) {
        if (!item.licenseID) continue;
        if (auto text = repository.list->licenses.find(*item.licenseID); text != repository.list->licenses.end())
            shown.emplace(text->first, text->second);
    }
    return shown;
}

NewEmulatorSheetState::Status NewEmulatorSheetState::status(const Repository& repository) const {
    using Tint = Status::Tint;
    if (!repository.list) {
        if (!repository.error)
            return {StatusKind::loading, sheetText("Reading Google's list of Android versions…"), "", Tint::none};
        const auto& error = *repository.error;
        if (canCreate(repository))
            return {StatusKind::listFailedCanCreate,
                    sheetText("Google's list couldn't be read, so only what's on this computer can be used. %@", {error}),
                    "wifi.exclamationmark", Tint::orange};
        if (worksOffline(repository) && emulatorLacksPlatformTools_)
            return {StatusKind::listFailedNeedsTools,
                    sheetText("The emulator's SDK needs platform-tools, which download once Google's list can be "
                              "read: %@",
                              {error}),
                    "wifi.exclamationmark", Tint::orange};
        return {StatusKind::listFailed, sheetText("Google's list of Android versions couldn't be read: %@", {error}),
                "wifi.exclamationmark", Tint::orange};
    }
    const auto image = selectedImage();
    if (!image)
        return {StatusKind::noVersions, sheetText("No Android versions to choose from."), "exclamationmark.triangle",
                Tint::orange};
    std::int64_t total = 0;
    bool withEmulator = false;
    for (const auto& item : plan_.items) {
        total += item.size;
        withEmulator = withEmulator || item.path == "emulator";
    }
    if (!plan_.hasRoom)
        return {StatusKind::noRoom,
                sheetText("Not enough free space: the download needs about %@.", {TransferRate::sizeText(3 * total)}),
                "externaldrive.badge.exclamationmark", Tint::red};
    if (!plan_.items.empty()) {
        if (withEmulator)
            return {StatusKind::downloadsWithEmulator,
                    sheetText("Downloads %@ in the background, with the Android Emulator. You can keep working.",
                              {TransferRate::sizeText(total)}),
                    "arrow.down.circle", Tint::none};
        return {StatusKind::downloads,
                sheetText("Downloads %@ in the background. You can keep working.", {TransferRate::sizeText(total)}),
                "arrow.down.circle", Tint::none};
    }
    return {StatusKind::ready, sheetText("Ready in seconds: %@ is already on this computer.", {image->versionName()}),
            "checkmark.circle", Tint::multicolour};
}

std::optional<AndroidEmulatorDefinition> NewEmulatorSheetState::emulatorToMake(const std::set<std::string>& taken) const {
    const auto image = selectedImage();
    if (!image) return std::nullopt;
    AndroidEmulatorDefinition made;
    made.name = emulatorName();
    made.avdName = AndroidEmulatorDefinition::avdNameFor(made.name, taken);
    made.profile = profile();
    made.image = *image;
    made.hardware = hardware;
    return made;
}

}  // namespace tolvane
