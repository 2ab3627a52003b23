#pragma once
// The scene the main window shows while a real device is awaited,
// connected, switched to Developer Mode or restarted: the drawn phone, the
// link and this computer, and under them what to do next (the texts with
// the platform choice, or the Developer Mode checklist). It follows the
// stage the content view hands it, keeps only its own presentation state
// (GuideState), and runs its looping animations only for a minute after
// each change and never while its window is inactive.
//
//   auto* guide = new ConnectionGuideView(model->defaults(), shareService(model, &AppModel::connectionGuide),
//                                         reconnect, *model->connectionGuide().stage());
//   guide->setStage(*model->connectionGuide().stage());   // on every change
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <string>

#include "guide/DeveloperModeChecklist.h"
#include "guide/GuideArt.h"
#include "guide/GuideMotion.h"
#include "guide/GuideState.h"

class QButtonGroup;
class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

namespace tolvane {

class ConnectionGuideService;
class UserDefaults;

// The drawing row: phone, link and this computer, scaled as a whole.
class GuideIllustration : public QWidget {
    Q_OBJECT
  public:
    explicit GuideIllustration(QWidget* parent = nullptr);

    // Takes the scene's inputs at `now`; their changes start the drawings'
    // own animations.
    struct Inputs {
        Guide::Phase shown = Guide::Phase::waiting;
        Guide::Glyph glyph;
        double lead = 0;
        bool isIPad = false;
        bool isAndroid = false;
        bool cabled = true;
        bool showsCable = true;
        bool plugged = false;
        bool filled = false;
        Guide::Flow flow = Guide::Flow::invite;
        bool running = true;
        bool reduceMotion = false;
        bool active = true;
        std::optional<double> plugsAt;
        std::string label;
        MacKind mac = MacKind::laptop;
    };
    void follow(const Inputs& inputs, double now);
    void setScale(double scale);
    double scale() const { return scale_; }
    const Inputs& inputs() const { return inputs_; }
    // Whether a frame drawn later would differ from one drawn now.
    bool animating(double now) const;
    // The frames drawn so far.
    int frames() const { return frames_; }
    // Draws the scene as it stands at `now` (in the scene's own points).
    void paintScene(QPainter& painter, double now) const;

    // Room below the scene for the cable that hangs from the phone.
    static constexpr double cableRoom = 52;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Inputs inputs_;
    bool followed_ = false;
    double scale_ = 1;
    int frames_ = 0;
    Animated attention_;
    Animated badge_;
    Animated light_;
    Animated macGlyph_;
    Animated fill_;
    Animated cableY_{12};
    Animated cableShown_{1};
    bool bobbing_ = false;
    Guide::Glyph previousGlyph_;
    std::optional<double> glyphAt_;
    double spinFrom_ = 0;
};

// The scroll area's content: the drawing row over the texts or the
// checklist. Assistive technology reads it without the drawing, which
// tells nothing the texts don't.
class GuideScene : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
};

class ConnectionGuideView : public QWidget {
    Q_OBJECT
  public:
    // The user's reconnect of a device (AppModel::reconnect).
    using Reconnect = std::function<void(const std::string& udid)>;

    // The platform chosen is kept in `defaults`; Developer Mode is revealed
    // through `guide`. Without them (or `reconnect`) the guide only shows.
    ConnectionGuideView(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<ConnectionGuideService> guide,
                        Reconnect reconnect, const ConnectionStage& stage, QWidget* parent = nullptr);
    ~ConnectionGuideView() override;

    // The view the connecting stage puts under its texts, for a device's
    // UDID; the shell hands in the slow-connection hint.
    using HintFactory = std::function<QWidget*(const std::string& udid, QWidget*)>;
    static void setConnectingHint(HintFactory factory);

    void setStage(const ConnectionStage& stage);
    const GuideState& state() const { return state_; }
    Guide::Platform platform() const { return platform_; }
    void setPlatform(Guide::Platform platform);
    // Runs the reactions and animations due now (on the guide's clock).
    void tick();
    // Whether frames are being drawn.
    bool animating() const { return frames_.isActive(); }

    GuideIllustration* illustration() const { return illustration_; }
    DeveloperModeChecklist* checklist() const { return checklist_; }
    QWidget* textBlock() const { return textBlock_; }
    QLabel* title() const { return title_; }
    QLabel* subtitle() const { return subtitle_; }
    QLabel* help() const { return help_; }
    QWidget* picker() const { return picker_; }
    QPushButton* appleChoice() const { return apple_; }
    QPushButton* androidChoice() const { return android_; }
    QWidget* hint() const { return hint_; }
    // How far the checklist has come in: its opacity and its slide (0 to 10).
    double checklistOpacity() const;
    double checklistDrop() const;
    double textOpacity() const;
    // The scale the whole scene is drawn at now, on its way to the phase's.
    double sceneScale() const;
    double sceneScaleTarget() const { return sceneScale_.target(); }
    QString windowTitleText() const;
    QString windowSubtitleText() const;

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void refresh();
    void schedule();
    void fadeBlocks(double now);
    void rescale();
    void applyScale(double now);
    void reveal();
    void reconnect();
    bool windowActive() const;

    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<ConnectionGuideService> guide_;
    Reconnect reconnect_;
    GuideState state_;
    bool started_ = false;
    Guide::Platform platform_ = Guide::Platform::apple;
    QScrollArea* scroll_ = nullptr;
    GuideScene* scene_ = nullptr;
    GuideIllustration* illustration_ = nullptr;
    QWidget* textBlock_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* picker_ = nullptr;
    QPushButton* apple_ = nullptr;
    QPushButton* android_ = nullptr;
    QButtonGroup* choices_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* help_ = nullptr;
    QVBoxLayout* textColumn_ = nullptr;
    QWidget* hint_ = nullptr;
    std::string hintUDID_;
    DeveloperModeChecklist* checklist_ = nullptr;
    // Holds the checklist under the room it slides down through; it shares
    // its place with the texts, so that one fades out over the other.
    QWidget* checklistBay_ = nullptr;
    QGraphicsOpacityEffect* textFade_ = nullptr;
    QGraphicsOpacityEffect* checklistFade_ = nullptr;
    Animated textOpacity_{1};
    Animated checklistOpacity_{0};
    Animated checklistSlide_{0};
    QSpacerItem* checklistLift_ = nullptr;
    std::optional<bool> checklistShown_;
    Animated sceneScale_{1};
    std::optional<Guide::Phase> scaledPhase_;
    QTimer frames_;
    QTimer deadline_;
};

}  // namespace tolvane
