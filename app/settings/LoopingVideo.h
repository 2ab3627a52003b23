#pragma once
// A short movie from the app's resources, muted and playing in a loop, in a
// 16:9 box with rounded corners and a thin outline; the picture fills the
// box, cropped to keep its proportions. It plays from its start each time
// the view is shown and stops when it is hidden. A movie missing from the
// resources, or one that can't be decoded, leaves the outlined box empty.
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {

class MovieReader;

class LoopingVideo : public QWidget {
    Q_OBJECT
  public:
    LoopingVideo(const std::string& resource, const std::string& fileExtension, QWidget* parent = nullptr);
    // The movie in this file.
    explicit LoopingVideo(std::filesystem::path file, QWidget* parent = nullptr);
    ~LoopingVideo() override;

    // The movie's file, when it is there.
    const std::optional<std::filesystem::path>& file() const { return file_; }
    // Whether a picture of the movie is shown.
    bool showsPicture() const { return !picture_.isNull(); }
    // Whether a next picture is on its way.
    bool isPlaying() const { return timer_.isActive(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 9 / 16; }
    QSize sizeHint() const override { return {480, 270}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void setUp();
    void start();
    void stop();
    // Shows the picture decoded ahead and decodes the one after it.
    void advance();
    bool decodeAhead();

    std::optional<std::filesystem::path> file_;
    std::unique_ptr<MovieReader> movie_;
    QImage picture_;
    QImage ahead_;
    double shownAt_ = 0;  // the shown picture's time in the movie, seconds
    double aheadAt_ = 0;
    QTimer timer_;
};

}  // namespace tolvane
