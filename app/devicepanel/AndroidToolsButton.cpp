#include "devicepanel/AndroidToolsButton.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "android/AndroidRepository.h"
#include "appmodel/AndroidSDKService.h"
#include "common/Announcement.h"
#include "common/Theme.h"

namespace tolvane {

namespace {

constexpr int toolsProgressSteps = 1000;  // the bar's whole, for a fraction of 1

AndroidToolsButton::LicenseSheetMaker& toolsLicenseSheetMaker() {
    static AndroidToolsButton::LicenseSheetMaker maker;
    return maker;
}

// The sheet when the shell gave none: the texts, read-only, and "Done".
QDialog* plainToolsLicenseSheet(const std::map<std::string, std::string>& licenses, QWidget* parent) {
    auto* sheet = new QDialog(parent);
    sheet->setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(sheet);
    QString all;
    for (const auto& [id, text] : licenses)
        all += QString::fromStdString(id) + QStringLiteral("\n\n") + QString::fromStdString(text) +
               QStringLiteral("\n\n");
    auto* texts = new QPlainTextEdit(all.trimmed(), sheet);
    texts->setReadOnly(true);
    column->addWidget(texts, 1);
    auto* done = new QPushButton(QObject::tr("Done"), sheet);
    done->setDefault(true);
    QObject::connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    column->addWidget(done, 0, Qt::AlignRight);
    sheet->resize(620, 520);
    return sheet;
}

}  // namespace

void AndroidToolsButton::setLicenseSheet(LicenseSheetMaker maker) {
    toolsLicenseSheetMaker() = std::move(maker);
}

AndroidToolsButton::AndroidToolsButton(std::shared_ptr<AndroidSDKService> sdk, QWidget* parent)
    : QWidget(parent), sdk_(std::move(sdk)) {
    setObjectName(QStringLiteral("androidToolsButton"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    outer->addWidget(pages_);

    auto* idle = new QWidget(pages_);
    auto* column = new QVBoxLayout(idle);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    install_ = new QPushButton(tr("Install Android Tools"), idle);
    install_->setDefault(true);  // the prominent button
    column->addWidget(install_, 0, Qt::AlignHCenter);
    auto* licenseRow = new QHBoxLayout;
    licenseRow->setSpacing(3);
    licenseRow->addStretch(1);
    //: Followed by a link: Android SDK License
    agree_ = new QLabel(tr("By installing them, you agree to the"), idle);
    license_ = new QPushButton(tr("Android SDK License"), idle);
    license_->setFlat(true);
    license_->setCursor(Qt::PointingHandCursor);
    for (QWidget* part : {static_cast<QWidget*>(agree_), static_cast<QWidget*>(license_)}) {
        part->setFont(Theme::font(Theme::TextStyle::caption));
        licenseRow->addWidget(part);
    }
    Theme::setForeground(agree_, Theme::Color::secondary);
    Theme::setForeground(license_, Theme::Color::accent);
    license_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    licenseRow->addStretch(1);
    column->addLayout(licenseRow);
    failure_ = new QLabel(idle);
    failure_->setObjectName(QStringLiteral("installFailure"));
    failure_->setTextFormat(Qt::PlainText);
    failure_->setWordWrap(true);
    failure_->setAlignment(Qt::AlignHCenter);
    failure_->setFont(Theme::font(Theme::TextStyle::caption));
    Announcement::mark(failure_);
    Theme::setForeground(failure_, Theme::Color::red);
    column->addWidget(failure_);
    pages_->addWidget(idle);

    progress_ = new QWidget(pages_);
    auto* progressColumn = new QVBoxLayout(progress_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(tr("Downloading Android's platform tools…"), progress_);
    label->setFont(Theme::font(Theme::TextStyle::callout));
    progressColumn->addWidget(label, 0, Qt::AlignHCenter);
    bar_ = new QProgressBar(progress_);
    bar_->setRange(0, toolsProgressSteps);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(280);
    progressColumn->addWidget(bar_, 0, Qt::AlignHCenter);
    pages_->addWidget(progress_);

    std::weak_ptr<AndroidSDKService> weak = sdk_;
    connect(install_, &QPushButton::clicked, this, [weak] {
        // Not the view's: the install goes on when the view goes, and tells
        // of itself through the service.
        Task<>::detached(
            [weak] {
                if (auto sdk = weak.lock()) sdk->installTools();
            },
            "tolvane.install-android-tools");
    });
    connect(license_, &QPushButton::clicked, this, [this] { showLicense(); });
    watch_.on(sdk_->toolsInstall().changed(), [this] { refresh(); });
    refresh();
}

AndroidToolsButton::~AndroidToolsButton() {
    loading_.cancel();
}

void AndroidToolsButton::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (loading_.valid() && !loading_.isCancelled()) return;
    std::weak_ptr<AndroidSDKService> weak = sdk_;
    loading_ = Task<>::detached(
        [weak] {
            if (auto sdk = weak.lock()) sdk->loadRepository();
        },
        "tolvane.android-tools-licence");
}

void AndroidToolsButton::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    loading_.cancel();
    loading_ = {};
}

void AndroidToolsButton::refresh() {
    const auto& install = sdk_->toolsInstall().get();
    if (install && !install->failure) {
        bar_->setValue(static_cast<int>(std::clamp(install->fraction, 0.0, 1.0) * toolsProgressSteps));
        pages_->setCurrentWidget(progress_);
        return;
    }
    pages_->setCurrentIndex(0);
    const bool failed = install && install->failure;
    Announcement::setText(failure_, failed ? QString::fromStdString(*install->failure) : QString());
    failure_->setVisible(failed);
}

std::map<std::string, std::string> AndroidToolsButton::shownLicenses() const {
    std::map<std::string, std::string> shown;
    if (const auto& repository = sdk_->repository().get()) {
        const auto found = repository->licenses.find(licenseID);
        if (found != repository->licenses.end()) shown.insert(*found);
    }
    return shown;
}

void AndroidToolsButton::showLicense() {
    if (sheet_) return;
    const auto& maker = toolsLicenseSheetMaker();
    QDialog* sheet = maker ? maker(shownLicenses(), this) : plainToolsLicenseSheet(shownLicenses(), this);
    if (!sheet) return;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet_ = sheet;
    // Closing it, however, ends the showing.
    connect(sheet, &QDialog::finished, this, [this] { sheet_ = nullptr; });
    sheet->open();
}

}  // namespace tolvane
