#include "screentools/Screenshots.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/HomeTilde.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"
#include "media/ImageEncoding.h"
#include "media/MirrorSurface.h"
#include "media/SavedMedia.h"

namespace tolvane::TolvaneTools {

namespace {

namespace fs = std::filesystem;

// Free-name searches that lose the name to another writer before giving up.
constexpr int nameAttempts = 10;

// "Couldn't save the screenshot in <folder>: No space left on device.": the
// folder the agent asked for, in words, never the hidden file written first.
// A disk without room for the file (full, over this user's quota, or holding
// no file that large) is given its way out: room freed there, or another
// folder.
[[noreturn]] void refuseSaving(int code, const fs::path& folder) {
    const bool noRoom = code == ENOSPC || code == EDQUOT || code == EFBIG;
    throw TolvaneError(fmt::format("Couldn't save the screenshot in {}: {}.{}", folder.string(),
                                   std::error_code(code, std::generic_category()).message(),
                                   noRoom ? " Free some room on the disk that holds " + folder.string() +
                                                ", or give another folder as path, then save the screenshot again."
                                          : ""));
}

void makeFolder(const fs::path& folder, bool appsOwn = false) {
    try {
        if (appsOwn) {
            makeAppsOwnFolderIn(folder);
            return;
        }
    } catch (const NotTheUsersFolder& foreign) {
        throw TolvaneError(fmt::format("Couldn't save the screenshot in {}: {} {}, so Tolvane saves nothing there. "
                                       "Remove it (as its owner or root), or give another folder as path, then save "
                                       "the screenshot again.",
                                       folder.string(), foreign.folder.string(), foreign.why));
    } catch (const std::system_error& failure) {
        refuseSaving(failure.code().value(), folder);
    }
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) refuseSaving(error.value(), folder);
}

bool occupied(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A new file beside `target` holding the bytes, created with the mode a new
// file gets (the umask applies), its name starting with "." so that file
// browsers don't show it while it's there.
fs::path writeBeside(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto temporary = target.parent_path() /
                               ("." + target.filename().string() + "." + std::to_string(entropy()) + ".tmp");
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            refuseSaving(errno, target.parent_path());
        }
        std::size_t written = 0;
        while (written < bytes.size()) {
            const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int code = n < 0 ? errno : EIO;
                ::close(fd);
                ::unlink(temporary.c_str());
                refuseSaving(code, target.parent_path());
            }
            written += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0) {
            const int code = errno;
            ::unlink(temporary.c_str());
            refuseSaving(code, target.parent_path());
        }
        return temporary;
    }
    refuseSaving(EEXIST, target.parent_path());
}

// Moves the written file into place without replacing anything there, a
// link included: false when the name is taken.
bool placeWithoutReplacing(const fs::path& temporary, const fs::path& target) {
    int result = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without the flag: a hard link is made only where the
        // name is free.
        result = ::link(temporary.c_str(), target.c_str());
        if (result == 0) ::unlink(temporary.c_str());
    }
    if (result == 0) return true;
    const int code = errno;
    ::unlink(temporary.c_str());
    if (code == EEXIST) return false;
    refuseSaving(code, target.parent_path());
}

std::vector<std::uint8_t> encoded(const RGBAImage& picture, ImageType type, double quality) {
    auto bytes = ImageEncoding::encode(picture, std::nullopt, std::nullopt, type, quality);
    if (!bytes) throw TolvaneError("The screenshot couldn't be encoded");
    return std::move(*bytes);
}

}  // namespace

std::shared_ptr<const RGBAImage> screenImage(DeviceEngine& engine, bool lossless, const SettlingPicture& settling) {
    if (settling && !lossless) {
        engine.settleWatching([&] {
            const auto surface = engine.surface();
            auto picture = surface ? surface->snapshot() : nullptr;
            if (picture && picture->isValid()) settling(std::move(picture));
        });
    } else {
        engine.settle();
    }
    std::shared_ptr<const RGBAImage> picture;
    if (lossless) {
        if (auto png = engine.screenshotPNG()) picture = ImageEncoding::decodePNG(*png);
    }
    if (!picture) {
        if (auto surface = engine.surface()) picture = surface->snapshot();
    }
    if (!picture || !picture->isValid())
        throw TolvaneError("No video from " + engine.device().name + " yet; try again in a second.");
    // The mirror keeps its last picture after its connection closed.
    engine.requireLink();
    return picture;
}

ScreenshotDestination ScreenshotDestination::from(const std::optional<std::string>& argument) {
    if (!argument || argument->empty())
        return {Kind::folder, paths::pictures() / "Tolvane", ScreenshotImageType::png, true};
    const auto expanded = expandingTilde(*argument);
    if (!expanded.starts_with("/")) throw TolvaneError("path must be absolute (or start with ~): " + *argument);
    const fs::path path(expanded);
    if (argument->back() == '/') return {Kind::folder, path};
    const auto extension = path.extension().string();
    if (extension.empty()) return {Kind::folder, path};
    const auto& formats = imageFormats();
    const auto found = formats.find(lowered(extension.substr(1)));
    if (found == formats.end())
        throw TolvaneError("path must end in .png, .jpg or .jpeg, or be a folder (ending in /): " + *argument);
    return {Kind::file, path, found->second};
}

WrittenScreenshot writeScreenshot(const RGBAImage& picture, const ScreenshotDestination& destination,
                                  const std::string& name, bool replace) {
    if (destination.kind == ScreenshotDestination::Kind::folder) {
        const auto& folder = destination.path;
        makeFolder(folder, destination.appsOwn);
        const auto bytes = encoded(picture, ImageType::png, 0.8);
        const auto base = SavedMedia::fileName(name);
        for (int attempt = 0; attempt < nameAttempts; ++attempt) {
            auto candidate = folder / (base + ".png");
            for (int n = 2; occupied(candidate); ++n) candidate = folder / (base + " " + std::to_string(n) + ".png");
            if (placeWithoutReplacing(writeBeside(candidate, bytes), candidate))
                return {candidate, ScreenshotImageType::png, bytes.size()};
        }
        throw TolvaneError("Couldn't find a free file name for the screenshot in " + folder.string() + ".");
    }
    const auto& file = destination.path;
    if (file.has_parent_path()) makeFolder(file.parent_path());
    const auto type = destination.type == ScreenshotImageType::png ? ImageType::png : ImageType::jpeg;
    const auto bytes = encoded(picture, type, 0.9);
    const auto temporary = writeBeside(file, bytes);
    if (replace) {
        // rename() replaces a link at the last component itself, never
        // what it points to.
        if (::rename(temporary.c_str(), file.c_str()) != 0) {
            const int code = errno;
            ::unlink(temporary.c_str());
            refuseSaving(code, file.parent_path());
        }
    } else if (!placeWithoutReplacing(temporary, file)) {
        throw TolvaneError(file.string() + " exists already. Give another path, or overwrite=true to replace it.",
                           ToolErrorCode::invalidArguments, false);
    }
    return {file, destination.type, bytes.size()};
}

}  // namespace tolvane::TolvaneTools
