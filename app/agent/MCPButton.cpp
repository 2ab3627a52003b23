/*
 * Paints a capsule button and opens a popup window above it. A click runs toggle(), which reports
 * the use when opening and passes the new state to setShowing(); that builds a popup around the
 * widget makePopover_ returns, or closes the one there is. The popup is a child of the button and
 * deletes itself once closed, so it is held through a QPointer. The tooltip is rewritten when the
 * server or the device changes.
 */
#include "agent/MCPButton.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>

#include "agent/MCPPopover.h"
#include "analytics/AnalyticsEvent.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/MCPServerService.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/PaneToggle.h"
#include "common/Theme.h"

namespace tolvane {

namespace {

constexpr int textPadding = 14;
constexpr int itemSpacing = 6;
constexpr int symbolSide = 16;

}  // namespace

QColor MCPButton::purple() {
    return Theme::color(Theme::Color::purple);
}

// The server service and the session are used right here and must not be null. An empty
// featureUsed is allowed; makePopover has to be callable by the first opening.
MCPButton::MCPButton(Needs needs, std::shared_ptr<DeviceSession> session, bool showsText, QWidget* parent)
    : QAbstractButton(parent),
      mcp_(std::move(needs.mcp)),
      featureUsed_(std::move(needs.featureUsed)),
      session_(std::move(session)),
      showsText_(showsText),
      makePopover_(std::move(needs.makePopover)) {
    setObjectName(QStringLiteral("mcpButton"));
    setText(showsText_ ? tr("MCP") : QString());
    setAccessibleName(tr("MCP"));
    setFont(Theme::font(Theme::TextStyle::callout, QFont::DemiBold));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { toggle(); });
    watch_.on(mcp_->mcpServerProperty().changed(), [this] { refreshToolTip(); });
    watch_.on(session_->device().changed(), [this] { refreshToolTip(); });
    refreshToolTip();
}

MCPButton::~MCPButton() {
    // As a child the popup would otherwise be deleted in QWidget's destructor, after this class's
    // members are gone. It is deleted here while they still exist, with its signals to the button
    // cut first.
    if (QWidget* popup = popup_) {
        popup_ = nullptr;
        popup->disconnect(this);
        delete popup;
    }
}

QSize MCPButton::sizeHint() const {
    // With text 30 wide this is 16 + 6 + 30 + 2 * 14 = 80. Without text the 16 of the symbol is
    // raised to the height, 38, which makes the capsule a circle.
    int width = symbolSide;
    if (showsText_) width += itemSpacing + fontMetrics().horizontalAdvance(text()) + 2 * textPadding;
    return {std::max(width, buttonHeight), buttonHeight};
}

double MCPButton::overlayOpacity() const {
    // Pressed is tested first, since a pressed button is usually hovered as well.
    if (isDown()) return 0.2;
    if (hovering_) return 0.1;
    return 0.0;
}

void MCPButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    const qreal radius = bounds.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    const QColor purple = MCPButton::purple();
    gradient.setColorAt(0, purple.lighter(115));
    gradient.setColorAt(1, purple);
    painter.fillPath(capsule, gradient);
    // Painted before the symbol and the label, so the highlight lightens only the purple beneath
    // them.
    if (const double overlay = overlayOpacity(); overlay > 0) {
        QColor white(Qt::white);
        white.setAlphaF(overlay);
        painter.fillPath(capsule, white);
    }
    // The symbol and the label, centred together.
    const int labelWidth = showsText_ ? itemSpacing + fontMetrics().horizontalAdvance(text()) : 0;
    // For the 80-wide button with text 30 wide, the label takes 36 and left is (80 - 16 - 36) / 2
    // = 14, the text padding again.
    const int left = (width() - symbolSide - labelWidth) / 2;
    Icons::symbol("sparkles", Qt::white)
        .paint(&painter, QRect(left, (height() - symbolSide) / 2, symbolSide, symbolSide));
    if (showsText_) {
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(QRect(left + symbolSide + itemSpacing, 0, labelWidth, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    }
}

void MCPButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    update();
}

void MCPButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
}

// Uses the same shape as paintEvent(), so a click in the corners outside the rounded ends does not
// press the button. A change to one shape needs the same change in the other.
bool MCPButton::hitButton(const QPoint& position) const {
    QPainterPath capsule;
    const QRectF bounds = QRectF(rect());
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    return capsule.contains(position);
}

void MCPButton::refreshToolTip() {
    const QString name = OutsideText::quoted(session_->device().get().name);
    OutsideText::setToolTip(
        this, mcp_->mcpServer()
                  ? tr("Agents can use %1 over MCP. Click for the setup and activity.").arg(name)
                  : tr("Let Claude Code, Codex and other agents use %1 over MCP").arg(name));
}

// Null while there is no popup, and also when the widget the maker returned neither is nor holds
// an MCPPopover.
MCPPopover* MCPButton::popover() const {
    return popup_ ? popup_->findChild<MCPPopover*>() : nullptr;
}

void MCPButton::toggle() {
    // showing_ still has the old state here, so false means that this click opens.
    if (!showing_ && featureUsed_) featureUsed_(std::string(rawValue(AnalyticsFeature::mcpButton)));
    setShowing(!showing_);
}

void MCPButton::setShowing(bool showing) {
    if (showing == showing_) return;
    showing_ = showing;
    if (!showing) {
        if (popup_) popup_->close();
        return;
    }
    // Built afresh each time, so it reads the shared choices anew.
    auto* popup = new QWidget(this, Qt::Popup | Qt::FramelessWindowHint);
    popup->setObjectName(QStringLiteral("mcpPopoverWindow"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    // A click on this button while it shows closes it, and only that.
    popup->setAttribute(Qt::WA_NoMouseReplay);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    // The dismiss callback can outlive the popup; the guard is null by then and the call does
    // nothing.
    QPointer<QWidget> guard = popup;
    layout->addWidget(makePopover_(
        inspectorSwitch(this),
        [guard] {
            if (guard) guard->close();
        },
        popup));
    popup_ = popup;
    QPointer<MCPButton> self = this;
    connect(popup, &QObject::destroyed, this, [self, popup] {
        if (!self || self->popup_ != popup) return;
        self->popup_ = nullptr;
        self->showing_ = false;
    });
    // The size has to be settled before the move, which works from the popup's width and height.
    popup->adjustSize();
    // Above the button, its arrow on the button's top edge.
    const QPoint top = mapToGlobal(QPoint(width() / 2, 0));
    // With the button's top centre at (500, 800) and a popup of 300 by 400, the corner goes to
    // (350, 394): centred, with 6 points between popup and button.
    popup->move(top.x() - popup->width() / 2, top.y() - popup->height() - 6);
    popup->show();
}

}  // namespace tolvane
