#pragma once
// The picture column of the new-emulator sheet: the chosen device in its
// frame with the Android version on its screen, the emulator's name and the
// profile's size line, tags for the services, memory, cores and storage,
// and for Samsung profiles a note that only Google's Android is available.
// It shows what it is given and changes nothing.
#include <QtWidgets/QWidget>
#include <optional>
#include <string>

#include "android/AndroidDeviceProfile.h"
#include "android/AndroidHardware.h"
#include "android/AndroidSystemImage.h"
#include "devices/DeviceRecord.h"

class QLabel;
class QVariantAnimation;

namespace tolvane {

class SimulatorFramePicture;

class NewEmulatorPreview : public QWidget {
    Q_OBJECT
  public:
    explicit NewEmulatorPreview(QWidget* parent = nullptr);

    void setValues(const AndroidDeviceProfile& profile, const std::optional<AndroidSystemImage>& image,
                   AndroidSystemImage::Services services, const AndroidHardware& hardware, const std::string& name);

    // The record the picture is drawn for: an emulator that doesn't exist.
    static DeviceRecord previewRecord(const AndroidDeviceProfile& profile,
                                      const std::optional<AndroidSystemImage>& image, const std::string& name);
    // The shorter side is 600 density-independent units or more.
    static bool isTabletSized(const AndroidDeviceProfile& profile);

    SimulatorFramePicture* picture() const { return picture_; }
    QLabel* versionLabel() const { return version_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* specLabel() const { return spec_; }
    // Services, memory, cores, storage.
    QStringList tags() const;
    QLabel* samsungNote() const { return note_; }
    // A change of profile moves the picture to its new height; other
    // changes show at once.
    bool isAnimatingProfile() const;

  private:
    SimulatorFramePicture* picture_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* android_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* spec_ = nullptr;
    QLabel* tags_[4] = {};
    QLabel* note_ = nullptr;
    std::string profileID_;
    QVariantAnimation* profileMotion_ = nullptr;
};

}  // namespace tolvane
