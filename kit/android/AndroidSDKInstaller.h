#pragma once
// Puts one SDK package into an SDK folder: downloads its archive resumably
// into the downloads folder, checks its SHA-1 against the repository's,
// unpacks it with unzip into a staging folder in the SDK's ".temp", checks
// that nothing in it points outside, moves it into place while the previous
// version waits aside, writes package.xml and deletes the archive. Callers
// that install the same archive at once share one install.
#include <filesystem>
#include <optional>
#include <string>

#include "android/AndroidPackageInstalling.h"

namespace tolvane {

class AndroidSDKInstaller final : public AndroidPackageInstalling {
public:
    // Archives wait in the downloads folder, named "<sha1>.zip". Whether an
    // emulator runs is asked of processFinder ("-f qemu-system-", pgrep's
    // arguments and exit status).
    explicit AndroidSDKInstaller(std::filesystem::path downloads, std::string processFinder = "/usr/bin/pgrep");
    // "Tolvane/AndroidSDK" in the user's cache folder.
    static std::filesystem::path defaultDownloads();

    const std::filesystem::path& downloads() const { return downloads_; }

    void install(const AndroidInstallItem& item, const std::filesystem::path& sdkRoot,
                 const Progress& progress) override;
    void discard(const AndroidInstallItem& item) override;

    // How many callers await the install of this archive now (for tests
    // and diagnostics).
    static int callersOf(const std::filesystem::path& archive);

    // The archive's first entry that would land outside the folder it is
    // unpacked into (or is a link pointing outside it), read from the
    // archive's directory before unzip runs; none when there is none or
    // libzip can't read the archive.
    static std::optional<std::string> outwardEntry(const std::filesystem::path& archive);

    // The archive of an item in the downloads folder.
    std::filesystem::path archivePath(const AndroidInstallItem& item) const;

private:
    void installOnce(const AndroidInstallItem& item, const std::filesystem::path& sdkRoot,
                     const Progress& progress) const;
    void unpack(const std::filesystem::path& archive, const std::string& archiveName,
                const std::filesystem::path& workFolder, const std::filesystem::path& destination) const;
    // Backups of replaced packages go while no emulator runs.
    void sweep(const std::filesystem::path& workFolder) const;
    bool emulatorIsRunning() const;
    void removeArchive(const AndroidInstallItem& item) const;

    std::filesystem::path downloads_;
    std::string processFinder_;
};

}  // namespace tolvane
