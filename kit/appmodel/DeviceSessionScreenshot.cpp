// Saving what the mirror shows: the picture on the pasteboard at once, the
// PNG file and its thumbnail written off the main thread, and the saved file
// published on the session for the device view's banner.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "appmodel/DeviceSessionWork.h"
#include "appmodel/HostPasteboard.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "media/ImageEncoding.h"
#include "media/MirrorSurface.h"
#include "media/SavedMedia.h"

namespace tolvane {
namespace {

constexpr int screenshotThumbnailSide = 160;

// Scales so that the longer side becomes 160, passing the encoder only a width: 1170×2532 gives
// 1170 * 160 / 2532, rounded to 74. Smaller pictures keep their width. The result is null for an
// empty picture or when encoding fails.
std::shared_ptr<const RGBAImage> screenshotThumbnail(const RGBAImage& picture) {
    const int longer = std::max(picture.width, picture.height);
    if (longer <= 0) return nullptr;
    const double width = longer <= screenshotThumbnailSide
                             ? picture.width
                             : std::max(1.0, std::round(double(picture.width) * screenshotThumbnailSide / longer));
    const auto png = ImageEncoding::encode(picture, width, std::nullopt, ImageType::png, 0.8);
    if (!png) return nullptr;
    return ImageEncoding::decodePNG(*png);
}

}  // namespace

// Runs on the worker with nothing but its arguments, so it touches no session state. Failures
// leave as exceptions, which offMain() turns into the outcome's error. A missing thumbnail is no
// failure, as the file is already written by then.
DeviceSession::WrittenScreenshot DeviceSession::writeScreenshot(const RGBAImage& picture,
                                                                const std::filesystem::path& folder,
                                                                const std::string& name) {
    const auto data = ImageEncoding::encode(picture, std::nullopt, std::nullopt, ImageType::png, 0.8);
    if (!data) throw TolvaneError::localized(LocalizedString("The picture couldn't be encoded as PNG."));
    const auto file = SavedMedia::saveNew(folder, name, "png", *data);
    // No file back from saveNew is turned into an error here, so the caller has a single failure
    // path to handle.
    if (!file) throw std::system_error(EEXIST, std::generic_category(), folder.string());
    return {*file, screenshotThumbnail(picture)};
}

// True means that a picture was there and went to the pasteboard, not that the file exists. A
// failed write shows up later as a warning, and onSaved runs only after a successful one. If the
// session is gone by then, neither happens.
bool DeviceSession::saveScreenshot(const std::filesystem::path& folder, HostPasteboard& pasteboard,
                                   std::function<void()> onSaved) {
    track("screenshot");
    auto surface = engine->surface();
    std::shared_ptr<const RGBAImage> picture = surface ? surface->snapshot() : nullptr;
    if (!picture) {
        showActionWarning(Localization::lookup("Couldn't take a screenshot"),
                          TolvaneError::localized(LocalizedString("There's no picture from %@ yet.", {device_.get().name})));
        return false;
    }
    // The copy is made before the file work starts, so it stays usable even if saving fails.
    pasteboard.clearContents();
    pasteboard.writeImage(picture);
    // The name is built before the work leaves this thread, because it reads the session's device
    // and clock.
    const auto name = SavedMedia::name(device_.get().name, now());
    // The shared pointer keeps the pixels alive for the worker and for the fallback in the
    // completion below.
    offMain<WrittenScreenshot>([picture, folder, name] { return writeScreenshot(*picture, folder, name); },
                               [picture, onSaved, folder](DeviceSession& self, Outcome<WrittenScreenshot> outcome) {
                                   if (outcome.error) {
                                       self.showActionWarning(
                                           Localization::lookup(LocalizedString(
                                               "Couldn't save the screenshot to %@", {paths::shown(folder)})),
                                           outcome.error);
                                       return;
                                   }
                                   if (onSaved) onSaved();
                                   const auto& written = *outcome.value;
                                   // A random id tells two saves apart whatever their contents.
                                   // Without a thumbnail the full picture takes its place.
                                   self.setSavedScreenshot(SavedScreenshot{
                                       Uuid::random().string(), written.file.string(),
                                       written.thumbnail ? written.thumbnail : picture});
                               });
    return true;
}

}  // namespace tolvane
