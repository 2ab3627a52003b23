#pragma once
// The fix for missing Android tools: "Install Android Tools" installs
// Google's platform tools through the SDK service, the download's progress
// stands in its place while it runs (started from any window), a line names
// the licence the user accepts by installing and opens its text, and the
// last attempt's failure shows in red under it.
//
// As it appears it reads the SDK list in the background, so that the
// licence is at hand when asked for; the read ends when the view goes.
//
//   row->addWidget(new AndroidToolsButton(sdk));
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/MainQueueBridge.h"
#include "foundation/Task.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace tolvane {

class AndroidSDKService;

class AndroidToolsButton : public QWidget {
    Q_OBJECT
  public:
    // The id of the one licence the line names.
    static constexpr const char* licenseID = "android-sdk-license";

    // Makes the sheet that shows licence texts by id; the shell gives the
    // device list's licence sheet. None: a plain sheet with the texts.
    using LicenseSheetMaker =
        std::function<QDialog*(const std::map<std::string, std::string>&, QWidget* parent)>;
    static void setLicenseSheet(LicenseSheetMaker maker);

    explicit AndroidToolsButton(std::shared_ptr<AndroidSDKService> sdk, QWidget* parent = nullptr);
    ~AndroidToolsButton() override;

    // Shown while an install runs without failure.
    QWidget* progressView() const { return progress_; }
    QProgressBar* progressBar() const { return bar_; }
    QPushButton* installButton() const { return install_; }
    QPushButton* licenseLink() const { return license_; }
    QLabel* licenseLine() const { return agree_; }
    // The last attempt's failure; hidden without one.
    QLabel* failureText() const { return failure_; }
    // The licence sheet while it shows.
    QDialog* licenseSheet() const { return sheet_; }
    bool showsLicense() const { return sheet_ != nullptr; }
    // The licences the sheet shows now: the SDK list's Android SDK licence
    // alone, none before a list was read.
    std::map<std::string, std::string> shownLicenses() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void refresh();
    void showLicense();

    std::shared_ptr<AndroidSDKService> sdk_;
    QStackedWidget* pages_ = nullptr;
    QWidget* progress_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* install_ = nullptr;
    QLabel* agree_ = nullptr;
    QPushButton* license_ = nullptr;
    QLabel* failure_ = nullptr;
    QPointer<QDialog> sheet_;
    Task<> loading_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
