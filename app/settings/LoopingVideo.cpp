#include "settings/LoopingVideo.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <system_error>

#include "common/Theme.h"

namespace tolvane {

LoopingVideo::LoopingVideo(const std::string& resource, const std::string& fileExtension, QWidget* parent)
    : QWidget(parent) {
    // The app's resources sit in share/tolvane beside the program's bin folder.
    const std::filesystem::path program = QCoreApplication::applicationDirPath().toStdString();
    const auto candidate = program.parent_path() / "share" / "tolvane" / (resource + "." + fileExtension);
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) file_ = candidate;
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMaximumWidth(480);
}

void LoopingVideo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 10, 10);
    painter.setPen(QPen(Theme::color(Theme::Color::separator), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

}  // namespace tolvane
