#include "settings/PrivacySettingsView.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "appmodel/AppModel.h"
#include "common/Icons.h"
#include "common/Theme.h"
#include "foundation/Branding.h"
#include "settings/CrashReportService.h"

namespace tolvane {

namespace {

QLabel* privacyDetail(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setMaximumWidth(540);
    label->setFont(Theme::font(Theme::TextStyle::callout));
    Theme::setForeground(label, Theme::Color::secondary);
    return label;
}

QPushButton* linkButton(const QString& title, std::string_view symbol, QWidget* parent) {
    // The words, then the symbol, in the text's own colour.
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(title);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(4);
    auto* words = new QLabel(title, button);
    auto* mark = new QLabel(button);
    mark->setPixmap(Icons::symbol(symbol, button->palette().color(QPalette::ButtonText)).pixmap(12, 12));
    row->addWidget(words);
    row->addWidget(mark);
    button->setMinimumSize(row->sizeHint());
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

}  // namespace

PrivacySettingsView::PrivacySettingsView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QScrollArea(parent), model_(std::move(model)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(this);
    auto* form = new QFormLayout(content);
    form->setContentsMargins(32, 28, 32, 28);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* analyticsColumn = new QVBoxLayout;
    analyticsColumn->setSpacing(6);
    analytics_ = new QCheckBox(tr("Share analytics with Vantorel"), content);
    analytics_->setAccessibleName(analytics_->text());
    // Ticked until the pane appears and reads the stored choice.
    analytics_->setChecked(true);
    analyticsColumn->addWidget(analytics_);
    analyticsColumn->addWidget(privacyDetail(tr("Help improve Tolvane by automatically sending usage data: "
                                                "the features you use, and whether your devices "
                                                "are iPhones or iPads and which iOS version they run. It's "
                                                "collected anonymously, never includes names or "
                                                "anything you type, and cannot be used to identify you."),
                                             content));
    form->addRow(tr("Analytics:"), analyticsColumn);

    auto* crashColumn = new QVBoxLayout;
    crashColumn->setSpacing(6);
    crashReports_ = new QCheckBox(tr("Share crash report with Vantorel"), content);
    crashReports_->setAccessibleName(crashReports_->text());
    crashReports_->setChecked(true);
    crashColumn->addWidget(crashReports_);
    crashColumn->addWidget(privacyDetail(
        tr("Help improve Tolvane's stability and performance by sending a crash report if Tolvane quits "
           "unexpectedly. This crash report is collected anonymously and contains no personal information."),
        content));
    service_ = linkButton(tr("Powered by ") + QString::fromUtf8(CrashReportService::name.data(),
                                                                qsizetype(CrashReportService::name.size())),
                          "arrow.up.right.circle", content);
    crashColumn->addSpacing(4);
    crashColumn->addWidget(service_, 0, Qt::AlignLeft);
    form->addRow(tr("Crash Report:"), crashColumn);

    auto* policyRow = new QVBoxLayout;
    policyRow->addSpacing(14);
    policy_ = linkButton(tr("Privacy Policy"), "arrow.up.right", content);
    policyRow->addWidget(policy_, 0, Qt::AlignLeft);
    form->addRow(QString(), policyRow);
    setWidget(content);

    connect(analytics_, &QCheckBox::clicked, this, [this](bool on) {
        // Turning it off also drops what is queued; the change itself is not reported.
        if (model_->setSharesAnalytics) model_->setSharesAnalytics(on);
        analytics_->setChecked(on);
    });
    connect(crashReports_, &QCheckBox::clicked, this, [this](bool on) {
        if (model_->setSharesCrashReports) model_->setSharesCrashReports(on);
        crashReports_->setChecked(on);
        if (model_->settingChanged) model_->settingChanged("crash_reports", on);
    });
    connect(service_, &QPushButton::clicked, this,
            [this] { open(std::string(CrashReportService::website)); });
    connect(policy_, &QPushButton::clicked, this, [this] { open(std::string(Branding::privacy)); });
}

void PrivacySettingsView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    readChoices();
}

void PrivacySettingsView::readChoices() {
    analytics_->setChecked(model_->sharesAnalytics ? model_->sharesAnalytics() : false);
    crashReports_->setChecked(model_->sharesCrashReports ? model_->sharesCrashReports() : true);
}

void PrivacySettingsView::open(const std::string& address) {
    if (model_->openURL) {
        try {
            model_->openURL(address);
        } catch (const std::exception&) {
            // Without a browser there is nothing more to do.
        }
        return;
    }
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

}  // namespace tolvane
