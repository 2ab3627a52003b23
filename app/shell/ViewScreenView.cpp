/*
 * Lays out a centred page for one device: its picture, name, kind line, a button to start
 * mirroring and a check box for the automatic setting. The button and the Return and Enter
 * shortcuts all end in startMirroring, which hands the device's udid to the callback in needs_.
 * The check box and the autoMirror property follow each other, each side comparing first so that a
 * change doesn't bounce back. Resizing rescales the picture, and showing the page retitles its
 * window.
 */
#include "shell/ViewScreenView.h"

#include <QtGui/QShortcut>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "shell/ViewScreenKind.h"

namespace tolvane {

ViewScreenView::ViewScreenView(Needs needs, DeviceRecord device, QWidget* parent)
    : QWidget(parent), needs_(std::move(needs)), device_(std::move(device)) {
    // Uses device_, since the parameter has been moved from. The height is provisional until
    // resizeEvent brings the laid-out one.
    picture_ = new SimulatorFramePicture(device_, false, pictureHeight(height()), this);
    picture_->setObjectName(QStringLiteral("framePicture"));

    // The device names itself: shown as text, cut to the page's width.
    auto* name = new OutsideTextLabel(this);
    name->setOutsideText(device_.name);
    name->setObjectName(QStringLiteral("name"));
    name->setFont(Theme::font(Theme::TextStyle::title2, QFont::DemiBold));
    name->setAlignment(Qt::AlignCenter);

    kind_ = new QLabel(OutsideText::isolated(ViewScreenKind::kindLine(device_)), this);
    OutsideText::plain(kind_);
    kind_->setObjectName(QStringLiteral("kind"));
    kind_->setAlignment(Qt::AlignCenter);
    Theme::setForeground(kind_, Theme::Color::secondary);

    viewScreen_ = new QPushButton(Icons::symbol("rectangle.inset.filled.and.person.filled"), tr("View Screen"), this);
    viewScreen_->setObjectName(QStringLiteral("viewScreen"));
    viewScreen_->setDefault(true);
    viewScreen_->setMinimumHeight(32);
    connect(viewScreen_, &QPushButton::clicked, this, [this] { startMirroring(); });
    // The window's default action: Return anywhere in the window.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Qt treats Return and the keypad's Enter as separate keys, so each needs its own
        // shortcut; a default button alone answers them only in a dialog.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { startMirroring(); });
    }

    autoMirror_ = new QCheckBox(tr("Mirror devices automatically"), this);
    autoMirror_->setObjectName(QStringLiteral("autoMirror"));
    autoMirror_->setFont(Theme::font(Theme::TextStyle::footnote));
    Theme::setForeground(autoMirror_, Theme::Color::secondary);
    autoMirror_->setToolTip(tr("Auto Mirror, also in Settings › General"));
    // Set before toggled is connected, so the starting value isn't reported as a user's choice.
    autoMirror_->setChecked(needs_.autoMirror.get());
    connect(autoMirror_, &QCheckBox::toggled, this, [this](bool on) {
        // A tick by the user finds the property still false and writes true. A change made
        // elsewhere arrives through the watch below, finds the two equal here and writes nothing.
        if (needs_.autoMirror.get() != on) needs_.setAutoMirror(on);
    });
    watch_.on(needs_.autoMirror.changed(), [this] {
        const bool on = needs_.autoMirror.get();
        if (autoMirror_->isChecked() != on) autoMirror_->setChecked(on);
    });

    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    // This stretch and the equal one at the end share the spare height, keeping the column in the
    // middle.
    column->addStretch(1);
    column->addWidget(picture_, 0, Qt::AlignHCenter);
    column->addSpacing(18);
    column->addWidget(name);
    column->addWidget(kind_);
    column->addSpacing(16);
    column->addWidget(viewScreen_, 0, Qt::AlignHCenter);
    column->addSpacing(14);
    column->addWidget(autoMirror_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

int ViewScreenView::pictureHeight(int columnHeight) {
    // Two fifths of the page, rounded down and capped: 600 gives 240, while 750 and anything
    // taller give 300.
    return std::min(300, static_cast<int>(columnHeight * 0.4));
}

void ViewScreenView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    picture_->setHeight(pictureHeight(height()));
}

void ViewScreenView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // On Linux the window's subtitle goes after its title.
    const QString subtitle = OutsideText::quoted(device_.subtitle());
    // Done on show because window() is the real top-level only once the page sits in it, and
    // another page may have set the title since. An empty subtitle leaves the name alone, without
    // the dash.
    window()->setWindowTitle(OutsideText::quoted(device_.name) +
                             (subtitle.isEmpty() ? QString() : QStringLiteral(" — ") + subtitle));
}

void ViewScreenView::startMirroring() {
    needs_.startMirroring(device_.udid.text());
}

}  // namespace tolvane
