#pragma once
// One attached file of a bug report in the sheet's strip: its thumbnail
// (or a "photo" or "film" symbol until there is one, and for good when none
// can be made), a play badge for movies, the name under it cut in the
// middle, a remove button over the top-trailing corner, and a click
// anywhere else in the picture that previews the file. The tile changes
// nothing but its own thumbnail; the sheet acts on its two signals.
//
//   auto* tile = new AttachmentTile(attachment, strip);
//   connect(tile, &AttachmentTile::openClicked, …);
//   connect(tile, &AttachmentTile::removeClicked, …);
//
// The thumbnail is read at the tile's size (twice its points) on a task of
// its own, once per file while the tile is on screen; a movie shows its
// symbol, since no first picture is read from movies here.
#include <QtCore/QSize>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>
#include <filesystem>
#include <optional>

#include "bugreports/BugReportSubmission.h"

namespace tolvane {

class AttachmentTile : public QWidget {
    Q_OBJECT
  public:
    using Attachment = BugReportSubmission::Attachment;

    explicit AttachmentTile(Attachment attachment, QWidget* parent = nullptr);

    const Attachment& attachment() const { return attachment_; }

    // The picture box (one accessible button: name and size) and the
    // remove button over its corner.
    QAbstractButton* box() const { return box_; }
    QAbstractButton* removeButton() const { return remove_; }
    const std::optional<QImage>& thumbnail() const { return thumbnail_; }
    // The name as drawn under the box, cut in the middle to fit.
    QString shownName() const;

    // "name, 1.2 MB": the box's accessible label.
    static QString label(const Attachment& attachment);
    // The file's picture at most this size's worth of pixels, covering it
    // (so that it fills the box); none when it can't be read as a picture.
    static std::optional<QImage> readThumbnail(const std::filesystem::path& file, QSize pixels);
    // A movie's first picture, read at the size that covers the box.
    static std::optional<QImage> readMovieThumbnail(const std::filesystem::path& file, QSize pixels);

    static constexpr int boxWidth = 104;
    static constexpr int boxHeight = 72;

  Q_SIGNALS:
    void openClicked();
    void removeClicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void loadThumbnail();
    void describe();

    Attachment attachment_;
    QAbstractButton* box_ = nullptr;
    QAbstractButton* remove_ = nullptr;
    std::optional<QImage> thumbnail_;
    // Which load a finished read belongs to: one that comes after the tile
    // left the screen or took another file is dropped.
    int loadGeneration_ = 0;
    bool loaded_ = false;
};

}  // namespace tolvane
