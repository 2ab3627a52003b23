#pragma once
// What the new-emulator sheet decides without a widget: the Android
// versions on offer and the default among them, the name that follows the
// device until the user types one, what creating will download, which
// licences wait for agreement, whether the disk has room, whether Create
// is possible, the footer's status line and what Create asks the model to make.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "android/ADB.h"
#include "android/AndroidDeviceProfile.h"
#include "android/AndroidEmulatorDefinition.h"
#include "android/AndroidHardware.h"
#include "android/AndroidInstallItem.h"
#include "android/AndroidSystemImage.h"

namespace tolvane {

struct AndroidRepository;

class NewEmulatorSheetState {
  public:
    // What creating the selected emulator will download.
    struct Plan {
        std::vector<AndroidInstallItem> items;
        std::map<std::string, std::string> licenses;  // id to text, not yet accepted here
        bool hasRoom = true;
        bool operator==(const Plan&) const = default;
    };
    // What Google's list is to the sheet: present, or absent with or
    // without the error of the last read.
    struct Repository {
        const AndroidRepository* list = nullptr;
        std::optional<std::string> error;
    };
    // Bytes free for the volume holding a path; none when unknown.
    using FreeSpace = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;

    NewEmulatorSheetState(AndroidSDK sdk, FreeSpace freeSpace = {});

    // ---- The user's choices
    std::string profileID{AndroidDeviceProfile::defaultID};
    std::optional<std::string> imagePath;
    AndroidSystemImage::Services services = AndroidSystemImage::Services::googlePlay;
    std::string name;
    bool nameEdited = false;
    AndroidHardware hardware;
    bool startWhenReady = true;
    bool agreed = false;

    // ---- Change rules; each says whether the plan must be worked out again
    // The device changes: the name follows it until the user typed one.
    void chooseProfile(const std::string& id);
    // The user typed in the Name field.
    void typeName(const std::string& text);
    // The services change: the chosen version stays when it exists with
    // them, else the default applies.
    void chooseServices(AndroidSystemImage::Services next);
    void chooseImage(const std::string& path);

    // ---- Derived from the state on every use
    AndroidDeviceProfile profile() const;
    std::vector<AndroidSystemImage> serviceImages() const;
    std::optional<AndroidSystemImage> defaultImage() const;
    std::optional<AndroidSystemImage> selectedImage() const;
    std::string emulatorName() const;
    bool worksOffline(const Repository& repository) const;
    bool canCreate(const Repository& repository) const;
    // "Android 16 (API 36) — On this computer", "… — 1.2 GB", or without a detail.
    std::string imageLabel(const AndroidSystemImage& image) const;
    // The "Android" picker: entries above API 32, then those under "Older".
    struct VersionEntries {
        std::vector<AndroidSystemImage> current;
        std::vector<AndroidSystemImage> older;
        std::optional<std::string> placeholder;  // "Loading…", "None on this computer"
    };
    VersionEntries versionEntries(const Repository& repository) const;
    // The warning under the pickers for API 32 and older, when one applies.
    std::optional<std::string> oldVersionWarning() const;
    std::string servicesNote() const;

    // ---- Worked out in the change handlers
    const std::vector<AndroidSystemImage>& catalog() const { return catalog_; }
    bool emulatorLacksPlatformTools() const { return emulatorLacksPlatformTools_; }
    const Plan& plan() const { return plan_; }
    const AndroidSDK& sdk() const { return sdk_; }
    // Google's list plus the images on disk, newest first.
    void loadCatalog(const Repository& repository);
    // Works the plan out again; a new set of licences clears the agreement.
    void updatePlan(const Repository& repository);
    // The licences the licence sheet shows.
    std::map<std::string, std::string> licensesToShow(const Repository& repository) const;

    // ---- The footer's status line
    enum class StatusKind { loading, listFailedCanCreate, listFailedNeedsTools, listFailed, noVersions, noRoom,
                            downloadsWithEmulator, downloads, ready };
    struct Status {
        StatusKind kind;
        std::string text;
        std::string symbol;  // none for the loading row
        enum class Tint { none, orange, red, multicolour } tint = Tint::none;
    };
    Status status(const Repository& repository) const;

    // ---- Creating
    // The emulator to make, under a free AVD name among `taken` (AVDs, jobs,
    // listed emulators).
    std::optional<AndroidEmulatorDefinition> emulatorToMake(const std::set<std::string>& taken) const;

  private:
    AndroidSDK sdk_;
    FreeSpace freeSpace_;
    std::vector<AndroidSystemImage> catalog_;
    std::set<std::string> installedPaths_;
    bool emulatorLacksPlatformTools_ = false;
    Plan plan_;
};

}  // namespace tolvane
