#pragma once
// The About window's content: the app's icon, name and version with a
// button that copies it, the update check, the tagline, the links and the
// copyright line. The version comes from the information dictionary it is
// given, never stored.
//
//   auto* about = new AboutView(AppBundle::infoDictionary(), windows);
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

class QLabel;
class QPushButton;
class QToolButton;

namespace tolvane {

class WindowManager;

class AboutView : public QWidget {
    Q_OBJECT
  public:
    AboutView(nlohmann::json info, WindowManager* windows, QWidget* parent = nullptr);

    // "1.4.2 (120)"; "?" for a key that is missing or not a text.
    static std::string versionString(const nlohmann::json& info);
    // The copyright line: the dictionary's own, else the built-in one.
    static std::string copyright(const nlohmann::json& info);

    // The update check the About window offers: whether one can start (or
    // an update is ready to install) and starting it. Without it the button
    // stays disabled. updateCheckChanged() follows a change of the first.
    struct UpdateCheck {
        std::function<bool()> enabled;
        std::function<void()> check;
    };
    void setUpdateCheck(UpdateCheck check);
    void updateCheckChanged();

    // How the copied flag's reset is scheduled (on the main loop, 1.5 s later).
    using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    void setSchedule(Schedule schedule) { schedule_ = std::move(schedule); }
    static constexpr std::chrono::milliseconds copiedFor{1500};

    bool copied() const { return copied_; }
    QLabel* versionLine() const { return version_; }
    QToolButton* copyButton() const { return copy_; }
    QPushButton* updateButton() const { return update_; }
    QPushButton* acknowledgementsButton() const { return acknowledgements_; }
    void copyVersion();

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void setCopied(bool copied);

    nlohmann::json info_;
    WindowManager* windows_;
    UpdateCheck updateCheck_;
    Schedule schedule_;
    bool copied_ = false;
    QLabel* version_ = nullptr;
    QToolButton* copy_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* acknowledgements_ = nullptr;
};

}  // namespace tolvane
