#pragma once
// The Privacy pane: consent to usage analytics and to crash reports, each
// taking effect at once, and the links to the crash-report service and the
// privacy policy.
#include <QtWidgets/QScrollArea>
#include <memory>

class QCheckBox;
class QPushButton;

namespace tolvane {

class AppModel;

class PrivacySettingsView : public QScrollArea {
    Q_OBJECT
  public:
    explicit PrivacySettingsView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    QCheckBox* analytics() const { return analytics_; }
    QCheckBox* crashReports() const { return crashReports_; }
    QPushButton* serviceLink() const { return service_; }
    QPushButton* privacyPolicy() const { return policy_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void readChoices();
    void open(const std::string& address);

    std::shared_ptr<AppModel> model_;
    QCheckBox* analytics_ = nullptr;
    QCheckBox* crashReports_ = nullptr;
    QPushButton* service_ = nullptr;
    QPushButton* policy_ = nullptr;
};

}  // namespace tolvane
