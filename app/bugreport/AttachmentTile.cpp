/*
 * Draws one attached file as a picture box with its name below, and fetches the thumbnail without
 * holding up the main thread. The box is a button that reads the thumbnail and media type from the
 * tile when it paints; the remove button is a child of the box. Showing the tile starts a detached
 * read, whose result comes back to the main thread and repaints the box. loadGeneration_ ties a
 * result to the read that asked for it, and is raised when a new read starts or when a tile still
 * without a thumbnail is hidden, so late results fall away.
 */
#include "bugreport/AttachmentTile.h"

#include <QtGui/QImageReader>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "common/Icons.h"
#include "common/MainQueueBridge.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "logging/LogFile.h"
#include "media/MovieFrame.h"

namespace tolvane {

namespace {

constexpr int tileNameGap = 4;
constexpr qreal tileCornerRadius = 8;

QString tileText(const std::string& key, const std::vector<std::string>& args) {
    return QString::fromStdString(Localization::lookup(LocalizedString(key, args)));
}

QColor tileQuaternaryFill() {
    QColor fill = Theme::color(Theme::Color::primary);
    fill.setAlphaF(0.06);
    return fill;
}

QPainterPath tileRoundedBox(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, tileCornerRadius, tileCornerRadius);
    return path;
}

// The picture box: one button whose face is the thumbnail or the symbol.
class TileBox : public QAbstractButton {
  public:
    explicit TileBox(AttachmentTile* tile) : QAbstractButton(tile), tile_(tile) {
        setFixedSize(AttachmentTile::boxWidth, AttachmentTile::boxHeight);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

  protected:
    // Clicks in the corners cut off by the rounding do not count as clicks on the box.
    bool hitButton(const QPoint& at) const override { return tileRoundedBox(rect()).contains(at); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = rect();
        const QPainterPath rounded = tileRoundedBox(box);
        painter.fillPath(rounded, tileQuaternaryFill());
        const bool movie = isVideo(tile_->attachment().media);
        if (const auto& thumbnail = tile_->thumbnail()) {
            // Scaled to fill: the overflow is cut away, never letterboxed.
            const QSizeF filled =
                QSizeF(thumbnail->size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            // Centres the scaled picture, so the overflow is split between both sides: a 200 by
            // 100 thumbnail in the 104 by 72 box is drawn 144 by 72 from x = -20, and 20 is cut
            // off at the left and right.
            const QRectF target((box.width() - filled.width()) / 2, (box.height() - filled.height()) / 2,
                                filled.width(), filled.height());
            // The clip must be gone again before the badge and the edge are drawn, hence the save
            // and restore around the picture.
            painter.save();
            painter.setClipPath(rounded);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, *thumbnail);
            painter.restore();
        } else {
            const QIcon symbol =
                Icons::symbol(movie ? "film" : "photo", Theme::color(Theme::Color::secondary));
            const QRect at(int(box.center().x()) - 9, int(box.center().y()) - 9, 18, 18);
            symbol.paint(&painter, at);
        }
        if (movie) {
            // A white play mark on a dark translucent disc.
            const qreal side = Theme::pointSize(Theme::TextStyle::title2) + 4;
            const QRectF disc(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, int(255 * 0.45)));
            painter.drawEllipse(disc);
            QPainterPath play;
            // The triangle is sized from the disc: with a disc 20 wide, s is 5, and the mark runs
            // from 3.5 left of the centre to 5 right of it. The longer right side balances the
            // shape, whose weight lies at its left edge.
            const qreal s = side / 4;
            play.moveTo(disc.center().x() - s * 0.7, disc.center().y() - s);
            play.lineTo(disc.center().x() + s, disc.center().y());
            play.lineTo(disc.center().x() - s * 0.7, disc.center().y() + s);
            play.closeSubpath();
            painter.fillPath(play, Qt::white);
        }
        QPen edge(Theme::color(Theme::Color::separator), 1);
        painter.setPen(edge);
        painter.setBrush(Qt::NoBrush);
        // Moved in by half the pen's width, so the one-wide line lies wholly inside the widget
        // instead of being half cut off at its border. The focus ring below is two wide and moves
        // in by 1 for the same reason.
        painter.drawPath(tileRoundedBox(box.adjusted(0.5, 0.5, -0.5, -0.5)));
        if (hasFocus()) {
            painter.setPen(QPen(Theme::color(Theme::Color::accent), 2));
            painter.drawPath(tileRoundedBox(box.adjusted(1, 1, -1, -1)));
        }
    }

  private:
    AttachmentTile* tile_;
};

// The remove button: a white cross on a dark translucent disc.
class TileRemoveButton : public QAbstractButton {
  public:
    explicit TileRemoveButton(QWidget* parent) : QAbstractButton(parent) {
        const int side = int(Theme::pointSize(Theme::TextStyle::title3)) + 2;
        setFixedSize(side, side);
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::TabFocus);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF disc = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, int(255 * (isDown() ? 0.8 : 0.6))));
        painter.drawEllipse(disc);
        // The cross keeps about a third of the disc's width clear on each side: a disc 20 wide
        // gives an inset of 6.4 and arms spanning 7.2.
        const qreal inset = disc.width() * 0.32;
        painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(disc.left() + inset, disc.top() + inset),
                         QPointF(disc.right() - inset, disc.bottom() - inset));
        painter.drawLine(QPointF(disc.right() - inset, disc.top() + inset),
                         QPointF(disc.left() + inset, disc.bottom() - inset));
    }
};

}  // namespace

AttachmentTile::AttachmentTile(Attachment attachment, QWidget* parent)
    : QWidget(parent), attachment_(std::move(attachment)) {
    box_ = new TileBox(this);
    box_->move(0, 0);
    // As a child of the box, the remove button lies above it and takes its own clicks, so removing
    // a file does not also open it.
    remove_ = new TileRemoveButton(box_);
    remove_->move(boxWidth - 4 - remove_->width(), 4);
    const QFont name = Theme::font(Theme::TextStyle::caption);
    setFont(name);
    // The font has to be settled first, since the tile's fixed height includes one line of the
    // name in that font.
    setFixedSize(boxWidth, boxHeight + tileNameGap + QFontMetrics(name).height());
    connect(box_, &QAbstractButton::clicked, this, &AttachmentTile::openClicked);
    connect(remove_, &QAbstractButton::clicked, this, &AttachmentTile::removeClicked);
    describe();
}

void AttachmentTile::describe() {
    const QString label = AttachmentTile::label(attachment_);
    box_->setAccessibleName(label);
    // Files are named by whoever made them: the names are shown as text.
    OutsideText::setToolTip(box_, tileText("%@. Click to preview it.", {label.toStdString()}));
    const QString remove = tileText("Remove %@", {OutsideText::quoted(attachment_.name).toStdString()});
    OutsideText::setToolTip(remove_, remove);
    remove_->setAccessibleName(remove);
}

QString AttachmentTile::label(const Attachment& attachment) {
    return tileText("%@, %@", {attachment.name, fileByteCountText(attachment.bytes)});
}

QString AttachmentTile::shownName() const {
    // Cut to width first and isolated afterwards, so that the cutting cannot drop what the
    // isolation adds.
    return OutsideText::isolated(
        fontMetrics().elidedText(QString::fromStdString(attachment_.name), Qt::ElideMiddle, boxWidth));
}

std::optional<QImage> AttachmentTile::readThumbnail(const std::filesystem::path& file, QSize pixels) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    if (!reader.canRead()) return std::nullopt;
    const QSize full = reader.size();
    // Read at the size that covers the box, never at the file's full size.
    if (full.isValid() && (full.width() > pixels.width() || full.height() > pixels.height())) {
        // Covering means that both sides reach the box: for 208 by 144 pixels, a 4000 by 3000
        // picture is read at 208 by 156.
        const QSize covering = full.scaled(pixels, Qt::KeepAspectRatioByExpanding);
        // A long, thin picture may be larger than the box in one direction only. Covering 208 by
        // 144 with 1000 by 100 would take 1440 by 144, which is an enlargement, so such a file is
        // read at its own size.
        if (covering.width() < full.width() && covering.height() < full.height())
            reader.setScaledSize(covering);
    }
    QImage picture = reader.read();
    if (picture.isNull()) return std::nullopt;
    return picture;
}

void AttachmentTile::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the tile again does not read the file again while loaded_ holds; hideEvent clears it
    // when there is no thumbnail yet.
    if (!loaded_) loadThumbnail();
}

void AttachmentTile::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A read under way when the tile leaves the screen is dropped; it is
    // started again when the tile comes back.
    if (!thumbnail_) {
        // Raising the generation does not stop the read, it only makes its result stale. A file
        // that gave no thumbnail also passes through here and is tried again at the next showing.
        ++loadGeneration_;
        loaded_ = false;
    }
}

std::optional<QImage> AttachmentTile::readMovieThumbnail(const std::filesystem::path& file, QSize pixels) {
    const auto frame = firstMovieFrame(file, pixels.width(), pixels.height());
    if (!frame || !frame->isValid()) return std::nullopt;
    // This QImage only borrows the frame's pixels, which go when the function returns; copy()
    // gives the result memory of its own.
    return QImage(frame->pixels.data(), frame->width, frame->height,
                  static_cast<qsizetype>(frame->bytesPerRow()), QImage::Format_RGBA8888)
        .copy();
}

void AttachmentTile::loadThumbnail() {
    // Set before the read begins, so that another show event in the meantime does not start a
    // second one.
    loaded_ = true;
    const int generation = ++loadGeneration_;
    const QSize pixels(boxWidth * 2, boxHeight * 2);
    const bool movie = isVideo(attachment_.media);
    QPointer<QObject> guard(this);
    // The task takes copies of the path, size and media type, so it never touches the tile's
    // fields off the main thread. The tile is reached only in the block handed back to the main
    // thread.
    Task<>::detached(
        [guard, generation, file = attachment_.url, pixels, movie] {
            // A movie shows its first picture.
            auto picture = movie ? readMovieThumbnail(file, pixels) : readThumbnail(file, pixels);
            onMainThread(guard, [guard, generation, picture = std::move(picture)] {
                auto* tile = static_cast<AttachmentTile*>(guard.data());
                // A tile hidden and shown again during a slow read has moved on, say from
                // generation 1 to 3; the result of 1 is dropped here and that of 3 is kept.
                if (tile->loadGeneration_ != generation) return;
                // An empty result is stored as well, and the box then goes on painting its symbol.
                tile->thumbnail_ = picture;
                tile->box_->update();
            });
        },
        "tolvane.bug-report.thumbnail");
}

void AttachmentTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Theme::color(Theme::Color::secondary));
    painter.setFont(font());
    const QRect nameRect(0, boxHeight + tileNameGap, boxWidth, height() - boxHeight - tileNameGap);
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shownName());
}

}  // namespace tolvane
