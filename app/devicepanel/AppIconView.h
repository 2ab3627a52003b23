#pragma once
// An app's icon as the apps list draws it: the picture file fetched from
// the device, stretched into a 28-point square with rounded corners, or a
// neutral placeholder when there is no file or it can't be read. The file
// is read each time it is drawn, so a newly fetched picture shows at once.
#include <QtCore/QRect>
#include <filesystem>
#include <optional>

class QPainter;
class QPalette;

namespace tolvane {

class AppIconView {
  public:
    static constexpr int side = 28;

    explicit AppIconView(std::optional<std::filesystem::path> url) : url_(std::move(url)) {}

    const std::optional<std::filesystem::path>& url() const { return url_; }
    // Whether a picture can be read from the file now.
    bool hasPicture() const;
    // Draws the icon into the side × side square at `topLeft`.
    void paint(QPainter& painter, const QPoint& topLeft, const QPalette& palette) const;

  private:
    std::optional<std::filesystem::path> url_;
};

}  // namespace tolvane
