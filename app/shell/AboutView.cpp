/*
 * Builds the About content once, in the constructor, from an information dictionary that is kept
 * so the version can be copied later as it is shown. Two parts change after that: the copy
 * button's icon, switched by setCopied and reset through the replaceable schedule_, and the update
 * button, whose state is read again when setUpdateCheck or updateCheckChanged runs. Links go to
 * the system's URL handler, while the acknowledgements open through the window manager.
 */
#include "shell/AboutView.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "common/AppIcon.h"
#include "common/Icons.h"
#include "common/Theme.h"
#include "common/WindowAccessible.h"
#include "foundation/Branding.h"
#include "foundation/JsonMembers.h"
#include "shell/WindowManager.h"

namespace tolvane {

namespace {

std::string aboutInfoText(const nlohmann::json& info, const char* key) {
    return jsonmember::text(info, key).value_or("?");
}

// The length is passed along because a string_view need not end in a null character.
QString aboutText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QLabel* aboutLink(const QString& title, std::string_view address, QWidget* parent) {
    // Both values go in with one arg() call, so a "%2" inside the address isn't taken for the
    // title's place. The title is escaped so that "&" or "<" in it shows as written.
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\" style=\"text-decoration: underline; color: inherit;\">%2</a>")
                                .arg(aboutText(address), title.toHtmlEscaped()),
                            parent);
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With true, QLabel would open the address itself and not emit linkActivated, so the handler
    // below would not run.
    link->setOpenExternalLinks(false);
    QObject::connect(link, &QLabel::linkActivated, link, [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
    Theme::setForeground(link, Theme::Color::primary, 0.85);
    return link;
}

}  // namespace

std::string AboutView::versionString(const nlohmann::json& info) {
    // With a version of 1.4.2 and no build key this gives "1.4.2 (?)"; an empty dictionary gives
    // "? (?)".
    return aboutInfoText(info, "CFBundleShortVersionString") + " (" + aboutInfoText(info, "CFBundleVersion") + ")";
}

std::string AboutView::copyright(const nlohmann::json& info) {
    if (auto found = jsonmember::text(info, "NSHumanReadableCopyright")) return *found;
    return "© " + std::string(Branding::companyName) + ". All rights reserved.";
}

AboutView::AboutView(nlohmann::json info, WindowManager* windows, QWidget* parent)
    : QWidget(parent), info_(std::move(info)), windows_(windows) {
    // A window of its own to a screen reader, named by its title.
    WindowAccessible::cover("tolvane::AboutView");
    setObjectName(QStringLiteral("about"));
    // The view is the timer's context object, so Qt drops the pending call if the view is
    // destroyed first.
    schedule_ = [this](std::chrono::milliseconds delay, std::function<void()> work) {
        QTimer::singleShot(delay, this, std::move(work));
    };

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setFixedSize(148, 148);
    icon->setPixmap(AppIcon::pixmap(148, devicePixelRatioF()));
    auto* shadow = new QGraphicsDropShadowEffect(icon);
    // Alpha 51 of 255 is black at 20 %.
    shadow->setColor(QColor(0, 0, 0, 51));
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 4);
    icon->setGraphicsEffect(shadow);

    auto* name = new QLabel(aboutText(Branding::productName), this);
    name->setFont(Theme::systemFont(52, QFont::Bold));

    version_ = new QLabel(tr("Version ") + QString::fromStdString(versionString(info_)), this);
    version_->setObjectName(QStringLiteral("version"));
    version_->setFont(Theme::font(Theme::TextStyle::title3));
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setForeground(version_, Theme::Color::secondary);

    copy_ = new QToolButton(this);
    copy_->setObjectName(QStringLiteral("copyVersion"));
    copy_->setAutoRaise(true);
    copy_->setToolTip(tr("Copy version"));
    // The button shows only an icon, so a screen reader takes its name from here.
    copy_->setAccessibleName(tr("Copy version"));
    copy_->setIcon(Icons::symbol("doc.on.doc"));
    connect(copy_, &QToolButton::clicked, this, [this] { copyVersion(); });

    update_ = new QPushButton(tr("Check for Updates"), this);
    update_->setObjectName(QStringLiteral("checkForUpdates"));
    update_->setEnabled(false);
    connect(update_, &QPushButton::clicked, this, [this] {
        // Looked up at the click, so a check set or replaced after construction is the one that
        // runs.
        if (updateCheck_.check) updateCheck_.check();
    });

    auto* versionRow = new QHBoxLayout;
    versionRow->setSpacing(8);
    versionRow->addWidget(version_);
    versionRow->addWidget(copy_);
    versionRow->addWidget(update_);
    versionRow->addStretch(1);

    auto* tagline = new QLabel(tr("Mirror and control iPhone, iPad and Android devices from this computer,\nand let coding agents drive them."), this);
    Theme::setForeground(tagline, Theme::Color::secondary);

    auto* links = new QVBoxLayout;
    links->setSpacing(8);
    links->addWidget(aboutLink(tr("Homepage"), Branding::website, this));
    links->addWidget(aboutLink(aboutText(Branding::companyName), Branding::company, this));
    acknowledgements_ = new QPushButton(tr("Acknowledgements"), this);
    acknowledgements_->setObjectName(QStringLiteral("acknowledgements"));
    acknowledgements_->setFlat(true);
    QFont underlined = acknowledgements_->font();
    underlined.setUnderline(true);
    acknowledgements_->setFont(underlined);
    acknowledgements_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
    Theme::setForeground(acknowledgements_, Theme::Color::primary, 0.85);
    // A QPointer turns null when the window manager is destroyed, so a later click does nothing
    // instead of using a dangling pointer. It also covers a view built with no manager.
    QPointer<WindowManager> manager = windows_;
    connect(acknowledgements_, &QPushButton::clicked, this, [manager] {
        if (manager) manager->open(QStringLiteral("document"), QStringLiteral("THIRD_PARTY_NOTICES"));
    });
    links->addWidget(acknowledgements_, 0, Qt::AlignLeft);

    auto* copyrightLine = new QLabel(QString::fromStdString(copyright(info_)), this);
    copyrightLine->setObjectName(QStringLiteral("copyright"));
    copyrightLine->setFont(Theme::font(Theme::TextStyle::footnote));
    Theme::setForeground(copyrightLine, Theme::Color::secondary);

    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->addWidget(name);
    column->addLayout(versionRow);
    column->addSpacing(12);
    column->addWidget(tagline);
    column->addSpacing(20);
    column->addLayout(links);
    column->addSpacing(20);
    column->addWidget(copyrightLine);

    // Built with this view as parent, this becomes the view's own layout; the column and the
    // layouts nested in it are owned through it once added.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(48, 12, 48, 36);
    row->setSpacing(36);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addLayout(column);
    // The window takes the content's size and keeps it.
    row->setSizeConstraint(QLayout::SetFixedSize);
}

void AboutView::setUpdateCheck(UpdateCheck check) {
    updateCheck_ = std::move(check);
    // Shows the new check's state at once, without a separate call from outside.
    updateCheckChanged();
}

// The function is tested before it is called, as calling an empty std::function throws; with none
// set, the button is disabled.
void AboutView::updateCheckChanged() { update_->setEnabled(updateCheck_.enabled && updateCheck_.enabled()); }

void AboutView::copyVersion() {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(aboutText(Branding::productName) + QStringLiteral(" ") +
                       QString::fromStdString(versionString(info_)));
    // Set before the reset is scheduled: a scheduler that ran its work at once would otherwise
    // leave the mark on.
    setCopied(true);
    // Each copy's reset stands on its own: a later copy neither cancels nor
    // moves one already scheduled.
    QPointer<AboutView> self = this;
    // The guard matters for a scheduler given to setSchedule that outlives the view: the reset
    // then does nothing.
    schedule_(copiedFor, [self] {
        if (self) self->setCopied(false);
    });
}

void AboutView::setCopied(bool copied) {
    // The flag and the icon change together here, so copied() matches what the button shows. The
    // icon for false must stay the one the constructor sets.
    copied_ = copied;
    copy_->setIcon(Icons::symbol(copied ? "checkmark" : "doc.on.doc"));
}

void AboutView::mousePressEvent(QMouseEvent* event) {
    // The window moves by dragging its background.
    if (event->button() == Qt::LeftButton && window()->windowHandle()) {
        window()->windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

}  // namespace tolvane
