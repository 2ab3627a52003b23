/*
 * Takes a picture of a device's screen and saves it as an image file. The picture comes from the
 * engine, as a decoded PNG or from its mirror surface. The tool's path argument is first resolved
 * into a destination, either a folder or a file. Writing then makes the folder, encodes the
 * picture and places the bytes: a folder gets a new free name, a file goes through a temporary
 * beside it. File system failures on the way are turned into one refusal that names the folder.
 */
#include "screentools/Screenshots.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// With appsOwn the helper does the whole job and the function returns before create_directories. A
// folder that isn't the user's gets its own message, naming the folder the helper objected to,
// which is reported separately from the one asked for.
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
    // The error_code overload reports failure without throwing, so it reaches refuseSaving too. A
    // folder that exists already is no error.
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) refuseSaving(error.value(), folder);
}

// Changes ASCII letters only, so the result doesn't depend on the locale and the bytes of UTF-8
// text stay as they are.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The shared saver's refusals in the screenshot's words.
template <class F>
auto saving(const fs::path& folder, F&& save) {
    // Only std::system_error is reworded; any other exception passes through. The result is
    // whatever `save` returns, since refuseSaving never comes back.
    try {
        return save();
    } catch (const std::system_error& failure) {
        refuseSaving(failure.code().value(), folder);
    }
}

std::vector<std::uint8_t> encoded(const RGBAImage& picture, ImageType type, double quality) {
    auto bytes = ImageEncoding::encode(picture, std::nullopt, std::nullopt, type, quality);
    if (!bytes) throw TolvaneError("The screenshot couldn't be encoded");
    // `*bytes` is not a plain local name, so without the move the whole encoded image would be
    // copied.
    return std::move(*bytes);
}

}  // namespace

std::shared_ptr<const RGBAImage> screenImage(DeviceEngine& engine, bool lossless, const SettlingPicture& settling) {
    if (settling && !lossless) {
        // The lambda holds `engine` and `settling` by reference, so it is valid only during this
        // call. It drops a missing or invalid picture, so `settling` is never handed null.
        engine.settleWatching([&] {
            const auto surface = engine.surface();
            auto picture = surface ? surface->snapshot() : nullptr;
            if (picture && picture->isValid()) settling(std::move(picture));
        });
    } else {
        engine.settle();
    }
    std::shared_ptr<const RGBAImage> picture;
    // When the device gives no PNG, or decoding gives no picture, `picture` stays null and the
    // mirror's snapshot below is used instead, even though lossless was asked for.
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
    // The one case that sets appsOwn, so only this default folder is made by makeAppsOwnFolderIn.
    if (!argument || argument->empty())
        return {Kind::folder, paths::pictures() / "Tolvane", ScreenshotImageType::png, true};
    // The tilde is expanded before the check for a leading slash, so "~/shots" passes while
    // "shots" is refused.
    const auto expanded = expandingTilde(*argument);
    if (!expanded.starts_with("/")) throw TolvaneError("path must be absolute (or start with ~): " + *argument);
    const fs::path path(expanded);
    // The ending slash decides before the extension is looked at: "/tmp/shots.v2/" is a folder,
    // while "/tmp/shots.v2" goes on to be looked up as type "v2".
    if (argument->back() == '/') return {Kind::folder, path};
    const auto extension = path.extension().string();
    // std::filesystem gives a name that only starts with a dot no extension, so "/tmp/.png" is a
    // folder too.
    if (extension.empty()) return {Kind::folder, path};
    const auto& formats = imageFormats();
    // substr(1) drops the dot, so "/tmp/a.PNG" is looked up as "png".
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
        // A folder always gets a PNG; destination.type isn't read on this branch.
        const auto bytes = encoded(picture, ImageType::png, 0.8);
        // Named without the separator the agent may have ended it with.
        const auto named = folder.has_filename() ? folder : folder.parent_path();
        // An empty result means no free name was found, while a file system error is thrown and
        // reworded by `saving`.
        if (const auto saved = saving(named, [&] { return SavedMedia::saveNew(folder, name, "png", bytes); }))
            return {*saved, ScreenshotImageType::png, bytes.size()};
        throw TolvaneError("Couldn't find a free file name for the screenshot in " + folder.string() + ".");
    }
    const auto& file = destination.path;
    if (file.has_parent_path()) makeFolder(file.parent_path());
    const auto type = destination.type == ScreenshotImageType::png ? ImageType::png : ImageType::jpeg;
    const auto bytes = encoded(picture, type, 0.9);
    // Encoding has succeeded by now, so a picture that can't be encoded leaves no temporary
    // behind. Being beside the target keeps the temporary on the same file system, which rename()
    // needs.
    const auto temporary = saving(file.parent_path(), [&] { return SavedMedia::writeBeside(file, bytes); });
    if (replace) {
        // rename() replaces a link at the last component itself, never
        // what it points to.
        if (::rename(temporary.c_str(), file.c_str()) != 0) {
            // errno is kept first because unlink() may overwrite it, and the refusal must give the
            // reason rename() failed.
            const int code = errno;
            ::unlink(temporary.c_str());
            refuseSaving(code, file.parent_path());
        }
    } else if (!saving(file.parent_path(), [&] { return SavedMedia::placeWithoutReplacing(temporary, file); })) {
        throw TolvaneError(file.string() + " exists already. Give another path, or overwrite=true to replace it.",
                           ToolErrorCode::invalidArguments, false);
    }
    return {file, destination.type, bytes.size()};
}

}  // namespace tolvane::TolvaneTools
