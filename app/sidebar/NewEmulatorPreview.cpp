#include "sidebar/NewEmulatorPreview.h"

#include <QtCore/QVariantAnimation>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "common/Theme.h"
#include "sidebar/SimulatorFramePicture.h"

namespace tolvane {

namespace {

QLabel* previewTag(QWidget* parent) {
    auto* tag = new QLabel(parent);
    tag->setFont(Theme::font(Theme::TextStyle::caption));
    tag->setStyleSheet(QStringLiteral("QLabel { padding: 3px 9px; border-radius: 9px; background: palette(base);"
                                      " border: 0.5px solid palette(mid); color: palette(placeholder-text); }"));
    return tag;
}

void previewShadow(QLabel* label) {
    auto* shadow = new QGraphicsDropShadowEffect(label);
    shadow->setColor(QColor(0, 0, 0, 38));
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 0);
    label->setGraphicsEffect(shadow);
}

}  // namespace

bool NewEmulatorPreview::isTabletSized(const AndroidDeviceProfile& profile) {
    if (profile.density <= 0) return false;
    return std::min(profile.width, profile.height) / (profile.density / 160.0) >= 600;
}

DeviceRecord NewEmulatorPreview::previewRecord(const AndroidDeviceProfile& profile,
                                               const std::optional<AndroidSystemImage>& image,
                                               const std::string& name) {
    AndroidEmulator emulator;
    emulator.avdName = "preview-" + profile.id;
    emulator.name = name;
    emulator.deviceName = profile.id;
    if (image) emulator.apiLevel = image->apiLevel;
    emulator.screenWidth = profile.width;
    emulator.screenHeight = profile.height;
    emulator.density = profile.density;
    return DeviceRecord(emulator);
}

NewEmulatorPreview::NewEmulatorPreview(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addStretch(1);

    auto* pictureBox = new QWidget(this);
    auto* stack = new QGridLayout(pictureBox);
    stack->setContentsMargins(0, 0, 0, 0);
    const auto& first = AndroidDeviceProfile::all().front();
    picture_ = new SimulatorFramePicture(previewRecord(first, std::nullopt, first.name), false, 290, pictureBox);
    auto* badge = new QWidget(pictureBox);
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* badgeColumn = new QVBoxLayout(badge);
    badgeColumn->setSpacing(2);
    badgeColumn->setAlignment(Qt::AlignCenter);
    version_ = new QLabel(badge);
    android_ = new QLabel(QStringLiteral("Android"), badge);
    android_->setFont(Theme::font(Theme::TextStyle::caption, QFont::Medium));
    for (auto* label : {version_, android_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: white;"));
        previewShadow(label);
        badgeColumn->addWidget(label);
    }
    stack->addWidget(picture_, 0, 0, Qt::AlignCenter);
    stack->addWidget(badge, 0, 0, Qt::AlignCenter);
    column->addWidget(pictureBox, 0, Qt::AlignHCenter);
    column->addSpacing(6);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    name_ = new QLabel(this);
    name_->setFont(Theme::font(Theme::TextStyle::headline));
    name_->setAlignment(Qt::AlignCenter);
    spec_ = new QLabel(this);
    spec_->setFont(Theme::font(Theme::TextStyle::caption));
    spec_->setAlignment(Qt::AlignCenter);
    Theme::setForeground(spec_, Theme::Color::secondary);
    titles->addWidget(name_);
    titles->addWidget(spec_);
    column->addLayout(titles);

    auto* tagRows = new QVBoxLayout;
    tagRows->setSpacing(5);
    for (int rowIndex = 0; rowIndex < 2; ++rowIndex) {
        auto* row = new QHBoxLayout;
        row->setSpacing(5);
        row->addStretch(1);
        for (int index = 0; index < 2; ++index) {
            tags_[rowIndex * 2 + index] = previewTag(this);
            row->addWidget(tags_[rowIndex * 2 + index]);
        }
        row->addStretch(1);
        tagRows->addLayout(row);
    }
    column->addLayout(tagRows);

    note_ = new QLabel(this);
    note_->setFont(Theme::font(Theme::TextStyle::caption));
    note_->setWordWrap(true);
    note_->setAlignment(Qt::AlignCenter);
    note_->setMaximumWidth(220);
    Theme::setForeground(note_, Theme::Color::secondary);
    column->addWidget(note_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    pictureBox->setAccessibleName(QString());
    // A critically damped spring of half a second, as an easing that settles
    // without overshoot.
    profileMotion_ = new QVariantAnimation(this);
    profileMotion_->setDuration(500);
    profileMotion_->setEasingCurve(QEasingCurve::OutCubic);
    connect(profileMotion_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& height) { picture_->setHeight(height.toDouble()); });
}

bool NewEmulatorPreview::isAnimatingProfile() const {
    return profileMotion_->state() == QAbstractAnimation::Running;
}

void NewEmulatorPreview::setValues(const AndroidDeviceProfile& profile, const std::optional<AndroidSystemImage>& image,
                                   AndroidSystemImage::Services services, const AndroidHardware& hardware,
                                   const std::string& name) {
    const bool tablet = isTabletSized(profile);
    picture_->setDevice(previewRecord(profile, image, name));
    const double height = tablet ? 150 : 290;
    const bool profileChanged = !profileID_.empty() && profileID_ != profile.id;
    profileID_ = profile.id;
    if (profileChanged) {
        profileMotion_->stop();
        profileMotion_->setStartValue(picture_->pictureHeight());
        profileMotion_->setEndValue(height);
        profileMotion_->start();
    } else if (!isAnimatingProfile()) {
        picture_->setHeight(height);
    }
    auto digits = Theme::systemFont(tablet ? 34 : 44, QFont::DemiBold);
    digits.setStyleHint(QFont::SansSerif);
    version_->setFont(digits);
    version_->setText(image ? QString::fromStdString(image->versionNumber()) : QString());
    name_->setText(QString::fromStdString(name));
    spec_->setText(QString::fromStdString(profile.specLine()));
    tags_[0]->setText(services == AndroidSystemImage::Services::googleAPIs ? QStringLiteral("Google APIs")
                                                                            : QStringLiteral("Google Play"));
    tags_[1]->setText(QStringLiteral("%1 GB").arg(hardware.memoryGB));
    tags_[2]->setText(tr("%1 cores").arg(hardware.cores));
    tags_[3]->setText(tr("%1 GB storage").arg(hardware.storageGB));
    const bool samsung = profile.manufacturer == "Samsung";
    note_->setVisible(samsung);
    if (samsung)
        note_->setText(tr("Google's Android at the %1's screen size. One UI isn't available in emulators.")
                           .arg(QString::fromStdString(profile.name)));
}

QStringList NewEmulatorPreview::tags() const {
    QStringList texts;
    for (auto* tag : tags_) texts << tag->text();
    return texts;
}

}  // namespace tolvane
