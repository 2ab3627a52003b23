#pragma once
// A sheet that shows the full texts of the Android SDK licences, ordered by
// their ids, so that they can be read and copied. Agreeing happens in the
// new-emulator sheet; this one only displays.
#include <QtWidgets/QDialog>
#include <map>
#include <string>

class QPushButton;

namespace tolvane {

class LicenseSheet : public QDialog {
    Q_OBJECT
  public:
    explicit LicenseSheet(const std::map<std::string, std::string>& licenses, QWidget* parent = nullptr);

    // The texts shown, top to bottom: each id, then its licence.
    QStringList texts() const;
    QPushButton* doneButton() const { return done_; }

  private:
    QPushButton* done_ = nullptr;
};

}  // namespace tolvane
