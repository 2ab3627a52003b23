#pragma once
// Puts one SDK package into an SDK folder: downloads its archive resumably
// into the downloads folder, checks its SHA-1 against the repository's,
// unpacks it with unzip into a staging folder in the SDK's ".temp", checks
// that nothing in it points outside, moves it into place while the previous
// version waits aside, writes package.xml and deletes the archive. Callers
// that install the same archive at once share one install.
#include <filesystem>
#include <string>

#include "android/AndroidPackageInstalling.h"

namespace tolvane {

class AndroidSDKInstaller final : public AndroidPackageInstalling {
public:
    // Archives wait in the downloads folder, named "<sha1>.zip".
    explicit AndroidSDKInstaller(std::filesystem::path downloads);
    // "Tolvane/AndroidSDK" in the user's cache folder.
    static std::filesystem::path defaultDownloads();

    const std::filesystem::path& downloads() const { return downloads_; }

    void install(const AndroidInstallItem& item, const std::filesystem::path& sdkRoot,
                 const Progress& progress) override;
    void discard(const AndroidInstallItem& item) override;

    // The archive of an item in the downloads folder.
    std::filesystem::path archivePath(const AndroidInstallItem& item) const;

private:
    void installOnce(const AndroidInstallItem& item, const std::filesystem::path& sdkRoot,
                     const Progress& progress) const;

    std::filesystem::path downloads_;
};

}  // namespace tolvane
