#pragma once
// A short movie from the app's resources, muted, in a 16:9 box with rounded
// corners and a thin outline. A movie missing from the resources leaves the
// outlined box empty.
#include <QtWidgets/QWidget>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvane {

class LoopingVideo : public QWidget {
    Q_OBJECT
  public:
    LoopingVideo(const std::string& resource, const std::string& fileExtension, QWidget* parent = nullptr);

    // The movie's file among the app's resources, when it is there.
    const std::optional<std::filesystem::path>& file() const { return file_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 9 / 16; }
    QSize sizeHint() const override { return {480, 270}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::optional<std::filesystem::path> file_;
};

}  // namespace tolvane
