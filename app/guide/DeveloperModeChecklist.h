#pragma once
// The callout under the drawn phone that walks through turning on
// Developer Mode: four numbered steps with the current one marked, the
// buttons that make the device show its switch and reconnect it, and what
// the guide waits for. Its timed touches (the switch on the second step,
// the arrow's turn on the third) run on the guide's clock through tick().
//
//   auto* checklist = new DeveloperModeChecklist(parent);
//   checklist->setContent({.name = "Ada's iPhone", .step = 1, .waiting = "Waiting…"}, Motion::now());
#include <QtWidgets/QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "guide/GuideMotion.h"

class QBoxLayout;
class QLabel;
class QPushButton;

namespace tolvane {

// One numbered step of the checklist.
class ChecklistRow : public QWidget {
    Q_OBJECT
  public:
    enum class StepState { pending, current, done };
    static constexpr double touchDelay = 0.6;

    ChecklistRow(int index, QWidget* parent = nullptr);

    int index() const { return index_; }
    StepState state() const { return state_; }
    // A new state ends the running touch and starts the new state's.
    void setState(StepState state, double now);
    void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
    void tick(double now);
    bool animating(double now) const;
    std::optional<double> nextDeadline() const { return due_; }

    // The drawn switch on the second row (0 off, 1 on), the arrow's turn on
    // the third (degrees).
    double switchedOn(double now) const { return switchedOn_.value(now); }
    double turn(double now) const { return 360 * turned_.value(now); }
    // The step's text as the row's width allows it.
    QString text() const;
    bool usesChip() const;
    QString accessibleValue() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int index_;
    StepState state_ = StepState::pending;
    bool reduceMotion_ = false;
    Animated switchedOn_;
    Animated turned_;
    std::optional<double> due_;
    bool placed_ = false;
};

class DeveloperModeChecklist : public QWidget {
    Q_OBJECT
  public:
    struct Content {
        std::string name;
        int step = 0;
        double arrowX = 45;
        std::string waiting;
        bool revealing = false;
        std::optional<std::string> revealNote;
        bool hasDevice = false;
    };

    explicit DeveloperModeChecklist(QWidget* parent = nullptr);

    void setContent(const Content& content, double now);
    const Content& content() const { return content_; }
    // Moves the arrow's tip alone, as the scene's scale eases.
    void setArrowX(double arrowX);
    void setActions(std::function<void()> reveal, std::function<void()> reconnect);
    void setReduceMotion(bool reduce);
    void setSpins(bool spins) { spins_ = spins; }
    void tick(double now);
    bool animating(double now) const;
    std::optional<double> nextDeadline() const;

    ChecklistRow* row(int index) const { return rows_[std::size_t(index)]; }
    static ChecklistRow::StepState stateOf(int index, int step);
    QLabel* title() const { return title_; }
    QLabel* lead() const { return lead_; }
    QPushButton* revealButton() const { return reveal_; }
    QPushButton* reconnectButton() const { return reconnect_; }
    QLabel* waitingLine() const { return waiting_; }
    QLabel* note() const { return note_; }
    // Whether the two buttons stand side by side.
    bool buttonsSideBySide() const;

    // Tells when the pointer comes in or goes out.
    std::function<void(bool)> hovered;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void placeButtons();
    void fitHeight();

    Content content_;
    std::array<ChecklistRow*, 4> rows_{};
    QLabel* title_ = nullptr;
    QLabel* lead_ = nullptr;
    QWidget* buttons_ = nullptr;
    QBoxLayout* buttonRow_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QPushButton* reconnect_ = nullptr;
    QWidget* spinner_ = nullptr;
    QLabel* waiting_ = nullptr;
    QLabel* note_ = nullptr;
    std::function<void()> revealAction_;
    std::function<void()> reconnectAction_;
    bool spins_ = true;
    bool reduceMotion_ = false;
};

}  // namespace tolvane
