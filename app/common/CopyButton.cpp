#include "common/CopyButton.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include "appmodel/HostPasteboard.h"
#include "common/Icons.h"

namespace tolvane {

CopyButton::CopyButton(std::function<void(const std::string&)> featureUsed, std::string text,
                       std::optional<AnalyticsFeature> feature, QWidget* parent)
    : QToolButton(parent), featureUsed_(std::move(featureUsed)), text_(std::move(text)), feature_(feature) {
    setObjectName(QStringLiteral("copyButton"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(false);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    setFont(small);
    setToolTip(tr("Copy to the clipboard"));
    setCopied(false);
    connect(this, &QToolButton::clicked, this, [this] { copy(); });
}

void CopyButton::copy() {
    if (const auto pasteboard = HostPasteboard::general()) {
        pasteboard->clearContents();
        pasteboard->writeString(text_);
    }
    if (feature_ && featureUsed_) featureUsed_(std::string(rawValue(*feature_)));
    setCopied(true);
    // A later click starts the moment afresh; the earlier reset then does nothing.
    const int generation = ++generation_;
    QPointer<CopyButton> self = this;
    QTimer::singleShot(copiedDuration, this, [self, generation] {
        if (self && self->generation_ == generation) self->setCopied(false);
    });
}

void CopyButton::setCopied(bool copied) {
    copied_ = copied;
    QToolButton::setText(copied ? tr("Copied") : tr("Copy"));
    setIcon(Icons::symbol(copied ? "checkmark" : "doc.on.doc"));
    setAccessibleName(QToolButton::text());
}

}  // namespace tolvane
