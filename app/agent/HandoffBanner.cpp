/*
 * Draws a glowing capsule for one hand-off request and turns its buttons into calls on the
 * hand-off centre. The constructor, refresh and showRequest all end in build, which stops the
 * animations, empties the widget with clear, adds the sections the request calls for and starts
 * the motion again. refresh does so only when abandoned_ or offers_ changes, and those two flags
 * with request_ decide which sections appear. Section pointers are null while their section is
 * absent, so code that uses them outside build checks them first. The glow animation feeds glow_,
 * which both the shadow and the painted border follow.
 */
#include "agent/HandoffBanner.h"

#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QShortcut>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "common/Announcement.h"
#include "common/Icons.h"
#include "common/InstantMenuButton.h"
#include "common/OutsideText.h"
#include "mcp/MCPActivity.h"
#include "common/Theme.h"
#include "platform/DesktopMotion.h"

namespace tolvane {

namespace {

constexpr int handoffIconSize = 46;
constexpr int handoffCornerRadius = 20;
// The time between two bounces of the symbol, and one bounce.
constexpr int handoffBounceDelay = 2000;
// Also part of the timer's interval in startMotion, so a longer bounce doesn't eat into the pause
// after it.
constexpr int handoffBounceLength = 500;
// One way of the glow: dim, then bright again.
constexpr int handoffGlowLeg = 1100;

QString handoffWhite(double opacity) {
    // Style sheets take alpha from 0 to 255 here, and the cast cuts off the fraction: 0.18 gives
    // 45.9 and so 45, 0.5 gives 127.
    return QStringLiteral("rgba(255, 255, 255, %1)").arg(int(opacity * 255));
}

// The symbol, white, in its faint white circle; `lift` raises it for the bounce.
QPixmap handoffIconPixmap(const std::string& symbol, double lift, qreal scale) {
    // The pixmap is allocated in device pixels, 92 by 92 at a scale of 2, while the ratio set next
    // lets the painting below keep to logical units of 46.
    QPixmap pixmap(QSize(handoffIconSize, handoffIconSize) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 51));
    painter.drawEllipse(QRectF(0, 0, handoffIconSize, handoffIconSize));
    const QPixmap glyph = Icons::symbol(symbol, Qt::white).pixmap(QSize(24, 24), scale);
    // The glyph is centred at (46 - 24) / 2 = 11. Since y grows downwards, lift is subtracted: a
    // lift of 5 draws it at y = 6, still inside the circle.
    painter.drawPixmap(QPointF((handoffIconSize - 24) / 2.0, (handoffIconSize - 24) / 2.0 - lift), glyph);
    return pixmap;
}

// The white capsule of "I'm Done", in the banner's colour.
QString handoffDoneStyle() {
    const QColor color = HandoffBanner::bannerColor();
    return QStringLiteral(
               "QPushButton { background: white; color: %1; border: none; border-radius: 15px; "
               "padding: 8px 16px; font-size: 13px; font-weight: 600; }"
               "QPushButton:pressed { background: %2; }")
        .arg(color.name(), handoffWhite(0.75));
}

// The faint white capsules of "Save & Enter" and "Let Tolvane Do It".
QString handoffOutlineStyle(const char* type) {
    // The type is a parameter because the same look serves a QPushButton and a QToolButton. The
    // menu-indicator rule takes away the arrow that a tool button with a menu would otherwise
    // draw.
    return QStringLiteral(
               "%1 { background: %2; color: white; border: none; border-radius: 12px; "
               "padding: 5px 11px; font-size: 12px; font-weight: 600; }"
               "%1:pressed { background: %3; }"
               "%1:disabled { color: %4; }"
               "%1::menu-indicator { image: none; width: 0; }")
        .arg(QString::fromLatin1(type), handoffWhite(0.18), handoffWhite(0.32), handoffWhite(0.5));
}

QLabel* handoffText(const QString& text, double size, int weight, double opacity, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Qt guesses at rich text by default. Plain text keeps tags in a device name or an agent's
    // reason from being rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Theme::systemFont(size, weight));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(handoffWhite(opacity)));
    return label;
}

}  // namespace

QColor HandoffBanner::bannerColor() {
    return QColor::fromRgbF(0.88f, 0.33f, 0.00f);
}
QColor HandoffBanner::abandonedColor() {
    return QColor::fromRgbF(0.45f, 0.38f, 0.33f);
}

// The order of the tests is the precedence: abandoned hides what was asked for, and a guide wins
// over a secret. title tests in the same order, so symbol and heading agree; a change to one
// belongs in the other too.
std::string HandoffBanner::symbolName(const HandoffRequest& request, bool abandoned) {
    if (abandoned) return "clock.badge.xmark";
    if (request.guide) return "safari";
    if (request.secret) return "key.fill";
    return "faceid";
}

QString HandoffBanner::title(const HandoffRequest& request, bool abandoned) {
    const QString name = OutsideText::quoted(request.deviceName);
    if (abandoned) return tr("No longer waited for");
    if (request.guide) return QString::fromStdString(handoffGuide::title(*request.guide, name.toStdString()));
    if (request.secret == SavedSecretKind::passcode) return tr("Save the Passcode for %1").arg(name);
    if (request.secret == SavedSecretKind::appleAccount) return tr("Save Your Apple Account Password");
    return tr("%1 needs you").arg(name);
}

QString HandoffBanner::askedBy(const HandoffRequest& request) {
    QStringList names;
    for (const auto& agent : request.agents) names.push_back(OutsideText::quoted(MCPActivity::agentName(agent)));
    // The empty string makes build leave out both the label and this part of the accessible name.
    if (names.isEmpty()) return {};
    if (names.size() == 1) return tr("Asked by %1").arg(names.front());
    return tr("Asked by %1: %2 agents wait").arg(names.join(QStringLiteral(", "))).arg(names.size());
}

void HandoffBanner::showRequest(const HandoffRequest& request) {
    // Compared before request_ is overwritten. refresh looks only at the abandoned and offer
    // flags, so it would return early for a new list of agents and the "Asked by" line would stay
    // old; build is therefore called directly. Without a title nothing has been built yet, and
    // refresh then builds in any case.
    const bool another = request.agents != request_.agents;
    request_ = request;
    if (another && title_)
        build();
    else
        refresh();
}

HandoffBanner::HandoffBanner(std::shared_ptr<HandoffCenter> handoff, std::shared_ptr<UserDefaults> defaults,
                             HandoffRequest request, OpenWindowAction openWindow, QWidget* parent)
    : QWidget(parent),
      handoff_(std::move(handoff)),
      defaults_(std::move(defaults)),
      request_(std::move(request)),
      openWindow_(std::move(openWindow)),
      reducesMotion_(DesktopMotion::reducesMotion()) {
    // Heard as it comes: a screen reader says what the agent needs.
    Announcement::cover("tolvane::HandoffBanner");
    setObjectName(QStringLiteral("handoffBanner"));
    setAttribute(Qt::WA_TranslucentBackground);
    setMaximumWidth(maximumBannerWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The shadow has to exist before refresh, because the first build calls setGlow, which uses
    // shadow_ without a check. setGraphicsEffect hands the effect to the widget, which deletes it.
    shadow_ = new QGraphicsDropShadowEffect(this);
    shadow_->setOffset(0, 0);
    setGraphicsEffect(shadow_);
    // title_ is still null here, so this call builds whatever the flags say.
    refresh();
}

HandoffBanner::~HandoffBanner() {
    // Nothing typed outlives the banner.
    if (secretField_) secretField_->clear();
}

void HandoffBanner::refresh() {
    auto center = handoff_;
    // Without a centre the request counts as not abandoned.
    const bool abandoned = center && center->abandoned().count(request_.id) > 0;
    const bool offers = !abandoned && HandoffCenter::offersActingForUser(request_);
    // A set title_ means the banner has been built. Returning here when nothing changed keeps the
    // animations running and the focus and text selection where they are, since a rebuild replaces
    // the child widgets.
    if (title_ && abandoned == abandoned_ && offers == offers_) return;
    abandoned_ = abandoned;
    offers_ = offers;
    build();
}

void HandoffBanner::build() {
    // The running animations must stop first: startMotion makes new ones further down, and two
    // glows would otherwise set the same shadow in turn.
    stopMotion();
    // This also deletes the old layout. A widget accepts just one, so the QHBoxLayout created
    // below would not be installed while the old one was in place.
    QString typed = clear();

    const QString titleText = title(request_, abandoned_);
    // The reason is the agent's (or the device's prompt's): read as the
    // sheet reads outside text, its controls and line breaks written out.
    // Who asks is a label of its own beside them, heard with them: every
    // agent that waits, announced again as another joins.
    const QString asker = askedBy(request_);
    setAccessibleName(titleText + QStringLiteral(". ") + (asker.isEmpty() ? QString() : asker + QStringLiteral(". ")) +
                      OutsideText::isolated(request_.reason));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 22, 10);
    row->setSpacing(14);
    row->addWidget(buildSymbol(), 0, Qt::AlignVCenter);

    auto* column = new QWidget(this);
    text_ = new QVBoxLayout(column);
    text_->setContentsMargins(0, 0, 2, 0);
    text_->setSpacing(3);
    title_ = handoffText(titleText, 15, QFont::Bold, 1, column);
    title_->setObjectName(QStringLiteral("handoffTitle"));
    text_->addWidget(title_);
    if (!asker.isEmpty()) {
        auto* asking = handoffText(asker, 12, -1, 0.8, column);
        asking->setObjectName(QStringLiteral("handoffAsker"));
        text_->addWidget(asking);
    }
    if (request_.guide)
        text_->addWidget(buildGuide(column));
    else
        text_->addWidget(buildReason(column));
    // A secret wins over the offer, so a request with a secret shows the field even when offers_
    // is true. Once abandoned it shows neither, because refresh sets offers_ to false along with
    // it.
    if (request_.secret && !abandoned_)
        text_->addWidget(buildSecretRow(column, typed));
    else if (offers_)
        text_->addLayout(buildOffer(column));
    if (abandoned_) text_->addWidget(buildAbandonedNote(column));
    row->addWidget(column, 1);

    row->addWidget(buildDoneButton(), 0, Qt::AlignVCenter);
    buildDismissButton();

    // Widgets created under a parent that is already on screen start out hidden. The dismiss
    // button is in no layout that could show it, so it relies on this loop.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->show();
    if (reasonScroll_) fitReason();
    // Sets the shadow for the new state even when startMotion returns early, as it does for an
    // abandoned request or with reduced motion.
    setGlow(1);
    startMotion();
    // A rebuild has replaced the field that may have had the focus. During the constructor the
    // banner isn't visible yet, and showEvent gives the first focus instead.
    if (secretField_ && isVisible()) secretField_->setFocus(Qt::OtherFocusReason);
    updateGeometry();
    update();
    // Built anew while it shows (its agent stopped waiting): heard anew.
    if (isVisible()) Announcement::announce(this);
}

QString HandoffBanner::clear() {
    // A secret typed so far stays typed across a rebuild of the rest.
    QString typed;
    if (secretField_) {
        typed = secretField_->text();
        secretField_->clear();
    }
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Taking away the parent at once keeps the loop over children in build from finding and
        // showing the old widgets again. deleteLater leaves each one valid until control is back
        // in the event loop, so a rebuild reached from a child's own signal doesn't destroy the
        // sender in the middle of its call.
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
    // A QShortcut is no widget, so the loop above misses it. Left alive, it would share Return
    // with the one build may add, and Qt treats a key claimed twice as ambiguous. The QPointer
    // turns null by itself.
    delete returnKey_;
    delete layout();
    // Most of these sections are optional, and a pointer left from the last build would lead to a
    // deleted widget. done_, dismiss_ and text_ are not reset because each build assigns them
    // again.
    icon_ = nullptr;
    title_ = nullptr;
    reason_ = nullptr;
    reasonScroll_ = nullptr;
    guide_ = nullptr;
    secretRow_ = nullptr;
    secretField_ = nullptr;
    save_ = nullptr;
    actForUser_ = nullptr;
    abandonedNote_ = nullptr;
    return typed;
}

QWidget* HandoffBanner::buildSymbol() {
    // Kept as a member so that each frame of the bounce redraws the symbol chosen here.
    symbolShown_ = QString::fromStdString(symbolName(request_, abandoned_));
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("handoffSymbol"));
    icon_->setFixedSize(handoffIconSize, handoffIconSize);
    icon_->setPixmap(handoffIconPixmap(symbolShown_.toStdString(), 0, devicePixelRatioF()));
    return icon_;
}

// Needs request_.guide to be set, which build checks before the call.
QWidget* HandoffBanner::buildGuide(QWidget* column) {
    guide_ = new QWidget(column);
    guide_->setObjectName(QStringLiteral("handoffGuide"));
    auto* steps = new QVBoxLayout(guide_);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(5);
    steps->addWidget(handoffText(QString::fromStdString(handoffGuide::why(*request_.guide)), 13, -1, 0.92, guide_));
    int number = 0;
    for (const auto& step : handoffGuide::steps(*request_.guide)) {
        auto* stepRow = new QHBoxLayout;
        stepRow->setSpacing(7);
        // Raised before use, so the first step is number 1.
        auto* badge = new QLabel(tr("%1").arg(++number), guide_);
        badge->setObjectName(QStringLiteral("handoffStepNumber"));
        badge->setAlignment(Qt::AlignCenter);
        // Half of this size is the 9px radius in the style below, which makes the badge a circle;
        // the two change together.
        badge->setFixedSize(18, 18);
        badge->setFont(Theme::systemFont(11, QFont::Bold));
        badge->setStyleSheet(
            QStringLiteral("color: white; background: %1; border-radius: 9px;").arg(handoffWhite(0.22)));
        stepRow->addWidget(badge, 0, Qt::AlignTop);
        auto* text = handoffText(QString::fromStdString(step), 13, QFont::DemiBold, 1, guide_);
        text->setObjectName(QStringLiteral("handoffStep"));
        stepRow->addWidget(text, 1);
        steps->addLayout(stepRow);
    }
    return guide_;
}

QWidget* HandoffBanner::buildReason(QWidget* column) {
    // Shown as it came, never as markup; a long one scrolls in a box of at
    // most reasonHeightLimit. The agent's own words: each line held in
    // place, as text.
    reason_ = handoffText(OutsideText::lines(request_.reason), 13, -1, 0.92, column);
    reason_->setObjectName(QStringLiteral("handoffReason"));
    reason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reasonScroll_ = new QScrollArea(column);
    reasonScroll_->setObjectName(QStringLiteral("handoffReasonScroll"));
    reasonScroll_->setFrameShape(QFrame::NoFrame);
    // The label takes the viewport's width, so its text wraps instead of running off to the side,
    // where no scroll bar would reach it. fitReason relies on this when it asks for the height at
    // that width.
    reasonScroll_->setWidgetResizable(true);
    reasonScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    reasonScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    reasonScroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    reasonScroll_->viewport()->setAutoFillBackground(false);
    reasonScroll_->setWidget(reason_);
    return reasonScroll_;
}

QWidget* HandoffBanner::buildSecretRow(QWidget* column, QString& typed) {
    // Needs request_.secret to be set. Every kind other than the Apple Account is worded as a
    // passcode.
    const bool account = *request_.secret == SavedSecretKind::appleAccount;
    secretRow_ = new QWidget(column);
    auto* secretLayout = new QHBoxLayout(secretRow_);
    secretLayout->setContentsMargins(0, 4, 0, 0);
    secretLayout->setSpacing(8);
    secretField_ = new QLineEdit(secretRow_);
    secretField_->setObjectName(QStringLiteral("handoffSecret"));
    // Never on screen, never copied out, never offered to an input
    // method's history.
    secretField_->setEchoMode(QLineEdit::Password);
    secretField_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                      Qt::ImhNoAutoUppercase);
    secretField_->setContextMenuPolicy(Qt::NoContextMenu);
    secretField_->setPlaceholderText(account ? tr("Password") : tr("Passcode"));
    secretField_->setAccessibleName(account ? tr("Apple Account password")
                                            : tr("%1's passcode").arg(OutsideText::quoted(request_.deviceName)));
    secretField_->setMaximumWidth(200);
    secretField_->setText(typed);
    typed.fill(QChar(0));
    secretLayout->addWidget(secretField_, 1);
    save_ = new QPushButton(tr("Save & Enter"), secretRow_);
    save_->setObjectName(QStringLiteral("handoffSave"));
    save_->setStyleSheet(handoffOutlineStyle("QPushButton"));
    // The text is put back before textChanged is connected, so the button's first state has to be
    // set by hand: enabled after a rebuild that kept typed text, disabled for an empty field.
    save_->setEnabled(!secretField_->text().isEmpty());
    secretLayout->addWidget(save_);
    secretLayout->addStretch(1);
    connect(secretField_, &QLineEdit::textChanged, save_,
            [this](const QString& text) { save_->setEnabled(!text.isEmpty()); });
    // Return reaches saveSecret even while the button is disabled, which is why saveSecret itself
    // turns away an empty field.
    connect(secretField_, &QLineEdit::returnPressed, this, [this] { saveSecret(); });
    connect(save_, &QPushButton::clicked, this, [this] { saveSecret(); });
    return secretRow_;
}

QLayout* HandoffBanner::buildOffer(QWidget* column) {
    actForUser_ = new InstantMenuButton(column);
    actForUser_->setObjectName(QStringLiteral("handoffActForUser"));
    actForUser_->setText(tr("Let Tolvane Do It"));
    actForUser_->setIcon(Icons::symbol("wand.and.sparkles", Qt::white));
    actForUser_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    actForUser_->setStyleSheet(handoffOutlineStyle("QToolButton"));
    actForUser_->setToolTip(
        tr("Tolvane enters your saved passcodes and answers system prompts for agents, so "
           "they don't wait for you"));
    auto* menu = new QMenu(actForUser_);
    menu->setObjectName(QStringLiteral("handoffActForUserMenu"));
    // The actions hold the id and a weak pointer by value. An open menu thus doesn't keep the
    // centre alive, and a choice made after the centre is gone does nothing. The done and dismiss
    // buttons capture the same way.
    const Uuid id = request_.id;
    std::weak_ptr<HandoffCenter> weak = handoff_;
    // QMenu puts what follows a tab into the column for shortcuts, which here carries the
    // explanation.
    auto* always = menu->addAction(tr("Always Allow") + QLatin1Char('\t') +
                                   tr("Enter saved passcodes and answer prompts for agents"));
    connect(always, &QAction::triggered, this, [weak, id] {
        if (auto center = weak.lock()) center->allowActingForUser(id, true);
    });
    auto* session = menu->addAction(tr("Only This Session") + QLatin1Char('\t') + tr("Until Tolvane quits"));
    connect(session, &QAction::triggered, this, [weak, id] {
        if (auto center = weak.lock()) center->allowActingForUser(id, false);
    });
    menu->addSeparator();
    auto* settings = menu->addAction(tr("Automation Settings…"));
    // This one captures the banner for openWindow_ and defaults_. With the banner as the context
    // object, Qt drops the connection when the banner is destroyed.
    connect(settings, &QAction::triggered, this,
            [this] { openSettings(openWindow_, defaults_, "automation"); });
    actForUser_->setMenu(menu);
    auto* offerRow = new QHBoxLayout;
    offerRow->setContentsMargins(0, 4, 0, 0);
    offerRow->addWidget(actForUser_);
    offerRow->addStretch(1);
    return offerRow;
}

QWidget* HandoffBanner::buildAbandonedNote(QWidget* column) {
    // The five minutes are only stated here; the banner runs no timer that would remove it.
    abandonedNote_ = handoffText(tr("The agent stopped waiting. It goes away in 5 minutes."), 12, QFont::Medium,
                                 0.85, column);
    abandonedNote_->setObjectName(QStringLiteral("handoffAbandonedNote"));
    return abandonedNote_;
}

QWidget* HandoffBanner::buildDoneButton() {
    done_ = new QPushButton(tr("I'm Done"), this);
    done_->setObjectName(QStringLiteral("handoffDone"));
    done_->setAccessibleName(tr("I'm Done"));
    done_->setStyleSheet(handoffDoneStyle());
    done_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    std::weak_ptr<HandoffCenter> weak = handoff_;
    const Uuid id = request_.id;
    connect(done_, &QPushButton::clicked, this, [weak, id] {
        if (auto center = weak.lock()) center->resolve(id);
    });
    if (!request_.secret) {
        // Return is "I'm Done" while the banner has the focus; with a secret
        // field Return belongs to the field. Never window-wide: keys typed
        // into the mirror go to the device.
        returnKey_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
        returnKey_->setContext(Qt::WidgetWithChildrenShortcut);
        // Going through click means that Return and the mouse run the same handler.
        connect(returnKey_, &QShortcut::activated, done_, &QPushButton::click);
    }
    return done_;
}

void HandoffBanner::buildDismissButton() {
    dismiss_ = new QToolButton(this);
    dismiss_->setObjectName(QStringLiteral("handoffDismiss"));
    dismiss_->setIcon(Icons::symbol("xmark", Qt::white));
    dismiss_->setIconSize(QSize(9, 9));
    dismiss_->setFixedSize(30, 30);
    dismiss_->setToolTip(tr("Dismiss (the agent hears you didn't do it)"));
    dismiss_->setAccessibleName(tr("Dismiss"));
    dismiss_->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border: 6px solid transparent; border-radius: 15px; }")
            .arg(handoffWhite(0.22)));
    std::weak_ptr<HandoffCenter> weak = handoff_;
    const Uuid id = request_.id;
    connect(dismiss_, &QToolButton::clicked, this, [weak, id] {
        if (auto center = weak.lock()) center->dismiss(id);
    });
    // The button is in no layout and may overlap the row's widgets, so it has to be on top to be
    // seen and clicked.
    dismiss_->raise();
}

void HandoffBanner::saveSecret() {
    if (!secretField_ || secretField_->text().isEmpty()) return;
    // The centre stores it in the keyring and ends the request; the text
    // leaves the field either way, also when the request ended meanwhile.
    const std::string secret = secretField_->text().toStdString();
    // Clearing also disables the save button through textChanged, and a second Return finds an
    // empty field, so one entry is handed over once.
    secretField_->clear();
    // This call stays last. It ends the request, after which the banner may go away, so no member
    // is used once it returns. The local copy keeps the centre alive for the length of the call.
    if (auto center = handoff_) center->saveSecret(secret, request_.id);
}

void HandoffBanner::fitReason() {
    if (!reason_ || !reasonScroll_) return;
    // The viewport can have no width before the first layout, and a height for zero width would
    // mean nothing.
    const int width = std::max(1, reasonScroll_->viewport()->width());
    const int full = reason_->heightForWidth(width);
    // The box follows the wrapped text up to the limit: text 90 high gets 90, text 400 high gets
    // 150 and scrolls. heightForWidth gives -1 when a label has no height that depends on its
    // width, and the size hint then takes over.
    reasonScroll_->setFixedHeight(
        std::min(full > 0 ? full : reason_->sizeHint().height(), reasonHeightLimit));
}

QSize HandoffBanner::sizeHint() const {
    QSize hint = QWidget::sizeHint();
    hint.setWidth(maximumBannerWidth);
    return hint;
}

void HandoffBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The top right corner, set by hand for want of a layout: in a banner 560 wide the 30 wide
    // button starts at x = 530.
    if (dismiss_) dismiss_->move(width() - dismiss_->width(), 0);
    // Another width wraps the reason into more or fewer lines.
    fitReason();
}

void HandoffBanner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come each time the banner reappears. The field takes the focus on the first one
    // only, so showing the banner again doesn't pull the keyboard away from where the user is
    // typing.
    if (!focusedOnce_ && secretField_) {
        focusedOnce_ = true;
        secretField_->setFocus(Qt::OtherFocusReason);
    }
}

void HandoffBanner::setGlow(double v) {
    glow_ = v;
    const QColor base = bannerColor();
    QColor shadow = base;
    if (abandoned_) {
        shadow.setAlphaF(0.2f);
        shadow_->setBlurRadius(20);
    } else {
        // Over the range 0 to 1 the opacity runs from 0.35 to 0.8 and the blur radius from 20 to
        // 44. An abandoned banner keeps the fixed, fainter values above.
        shadow.setAlphaF(float(0.35 + 0.45 * v));
        shadow_->setBlurRadius(2 * (10 + 12 * v));
    }
    shadow_->setColor(shadow);
    update();
}

void HandoffBanner::startMotion() {
    if (reducesMotion_ || abandoned_) return;
    auto* glow = new QVariantAnimation(this);
    glow->setObjectName(QStringLiteral("handoffGlow"));
    glow->setDuration(2 * handoffGlowLeg);
    glow->setStartValue(1.0);
    // One loop of 2200 ms goes from bright to dim and back. Start and end are equal, so the
    // endless repeat shows no jump.
    glow->setKeyValueAt(0.5, 0.0);
    glow->setEndValue(1.0);
    glow->setEasingCurve(QEasingCurve::InOutSine);
    glow->setLoopCount(-1);
    connect(glow, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setGlow(value.toDouble()); });
    glow->start();
    glowMotion_ = glow;

    auto* timer = new QTimer(this);
    // The interval counts from start to start: 2500 ms leaves 2000 ms of rest after a bounce of
    // 500 ms. The first bounce also comes after 2500 ms.
    timer->setInterval(handoffBounceDelay + handoffBounceLength);
    connect(timer, &QTimer::timeout, this, [this] {
        if (!icon_) return;
        auto* bounce = new QVariantAnimation(this);
        bounce->setObjectName(QStringLiteral("handoffBounce"));
        bounce->setDuration(handoffBounceLength);
        bounce->setStartValue(0.0);
        // The easing curve bends the time before the key values are looked up. With OutQuad the
        // progress reaches 0.4 after about 113 ms rather than 200, so the symbol jumps quickly and
        // settles slowly.
        bounce->setKeyValueAt(0.4, 5.0);
        bounce->setEndValue(0.0);
        bounce->setEasingCurve(QEasingCurve::OutQuad);
        connect(bounce, &QVariantAnimation::valueChanged, this, [this](const QVariant& lift) {
            // The animation belongs to the banner and not to the label, so it doesn't end with the
            // label by itself.
            if (icon_)
                icon_->setPixmap(
                    handoffIconPixmap(symbolShown_.toStdString(), lift.toDouble(), devicePixelRatioF()));
        });
        bounce->start(QAbstractAnimation::DeleteWhenStopped);
        bounce_ = bounce;
    });
    timer->start();
    bounceTimer_ = timer;
}

void HandoffBanner::stopMotion() {
    if (glowMotion_) {
        glowMotion_->stop();
        glowMotion_->deleteLater();
    }
    if (bounce_) {
        // Started with DeleteWhenStopped, the bounce deletes itself once stopped and bounce_ then
        // turns null, so it needs neither deleteLater nor a reset.
        bounce_->stop();
    }
    if (bounceTimer_) {
        // bounceTimer_ is held as a plain QObject, hence the cast. It can't give null, because
        // startMotion stores nothing but a QTimer there.
        qobject_cast<QTimer*>(bounceTimer_.data())->stop();
        bounceTimer_->deleteLater();
    }
    // deleteLater leaves the objects alive for now, so the QPointers wouldn't be null yet. If
    // startMotion then returns early, the next stopMotion has nothing to stop.
    glowMotion_ = nullptr;
    bounceTimer_ = nullptr;
}

void HandoffBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half of the 1.5 pen width, so that the border, which is drawn centred on the outline, isn't
    // cut off at the widget's edge.
    const QRectF bounds = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath shape;
    shape.addRoundedRect(bounds, handoffCornerRadius, handoffCornerRadius);
    const QColor base = abandoned_ ? abandonedColor() : bannerColor();
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    gradient.setColorAt(0, base.lighter(112));
    gradient.setColorAt(1, base);
    painter.fillPath(shape, gradient);
    QColor border(255, 255, 255);
    // The border pulses with the shadow, its opacity between 0.2 and 0.55. An abandoned banner
    // stays at 0.55 whatever glow_ holds.
    border.setAlphaF(float(0.2 + 0.35 * (abandoned_ ? 1.0 : glow_)));
    painter.setPen(QPen(border, 1.5));
    painter.drawPath(shape);
}

}  // namespace tolvane
