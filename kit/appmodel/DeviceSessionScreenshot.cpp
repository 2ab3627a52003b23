// Saving what the mirror shows: the picture on the pasteboard at once, the
// PNG file and its thumbnail written off the main thread, and the saved file
// published on the session for the device view's banner.
#include <fcntl.h>
#include <unistd.h>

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

// Writes all of `bytes` to a new file; an existing one is never replaced.
void writeNewFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), file.string());
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(file.c_str());
            throw std::system_error(error, std::generic_category(), file.string());
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), file.string());
}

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

DeviceSession::WrittenScreenshot DeviceSession::writeScreenshot(const RGBAImage& picture,
                                                                const std::filesystem::path& folder,
                                                                const std::string& name) {
    const auto data = ImageEncoding::encode(picture, std::nullopt, std::nullopt, ImageType::png, 0.8);
    if (!data) throw TolvaneError::localized(LocalizedString("The picture couldn't be encoded as PNG."));
    const auto file = SavedMedia::uniqueURL(folder, name, "png");
    writeNewFile(file, *data);
    return {file, screenshotThumbnail(picture)};
}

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
    pasteboard.clearContents();
    pasteboard.writeImage(picture);
    const auto name = SavedMedia::name(device_.get().name, now());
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
                                   self.setSavedScreenshot(SavedScreenshot{
                                       Uuid::random().string(), written.file.string(),
                                       written.thumbnail ? written.thumbnail : picture});
                               });
    return true;
}

}  // namespace tolvane
