#pragma once
// Screenshots of devices: the picture the tools take, and where and how
// save_screenshot writes it. Files are written under a temporary name
// beside their place and renamed into it, never through a link at the
// last component, and replace an existing file only when told to.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/RGBAImage.h"
#include "toolbase/ToolConstants.h"

namespace tolvane {

class DeviceEngine;

namespace TolvaneTools {

// The device's screen: after the engine has settled, a lossless screenshot
// from the device when asked for and it gives one, else the mirror's latest
// picture. Throws the engine's error, "No video from <name> yet; try
// again in a second." when there is no picture, and the engine's refusal
// when the connection the picture came through has closed. Unless lossless, `settling`
// gets each picture of the mirror's that the settle starts to wait out,
// while it goes on: a screen that stays quiet settles on that picture.
using SettlingPicture = std::function<void(std::shared_ptr<const RGBAImage>)>;
std::shared_ptr<const RGBAImage> screenImage(DeviceEngine& engine, bool lossless,
                                             const SettlingPicture& settling = {});

// Where save_screenshot writes.
struct ScreenshotDestination {
    enum class Kind { file, folder };
    Kind kind = Kind::folder;
    std::filesystem::path path;                         // the file, or the folder
    ScreenshotImageType type = ScreenshotImageType::png;  // of a file
    // The default folder, which the app makes for itself (for the user
    // alone), where a folder the agent named is made as the umask says.
    bool appsOwn = false;

    // From the `path` argument: none or empty is the folder "Tolvane" in
    // the user's Pictures folder; a leading "~" is the home folder; a path
    // that is then not absolute, or whose extension is no image type, is
    // refused. A path ending in "/" or without an extension is a folder.
    static ScreenshotDestination from(const std::optional<std::string>& path);

    bool operator==(const ScreenshotDestination&) const = default;
};

struct WrittenScreenshot {
    std::filesystem::path file;
    ScreenshotImageType type = ScreenshotImageType::png;
    std::size_t bytes = 0;
};

// Writes the picture at full size, making missing folders. Into a folder:
// a PNG named "<name>.png", else "<name> 2.png" and so on (with "/" and ":"
// of the name made "-"), never replacing a file. To a file: the file's
// type; an existing file (or link) is replaced only when `replace` is true,
// else refused as existing. Throws the file system's errors as they come.
WrittenScreenshot writeScreenshot(const RGBAImage& picture, const ScreenshotDestination& destination,
                                  const std::string& name, bool replace);

}  // namespace TolvaneTools
}  // namespace tolvane
