#pragma once
// The label of every row of a device's Settings tab (a symbol and a title),
// and the slider of a numeric device setting, which changes the device once
// per gesture: while the user drags only the slider moves; when the drag
// ends the final value goes to the row's change action, unless the device
// already has it. A click on the track or a key step changes it at once.
//
//   auto* slider = new SettingSlider(SettingSlider::Scale{50, 0, 100, {}, {}, ticks},
//                                    [model](double value) { ... }, parent);
//   slider->setValue(volume);   // the device's value, absent when unknown
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QSlider;

namespace tolvane {

class SettingLabel : public QWidget {
    Q_OBJECT
  public:
    // `title` is already localised.
    SettingLabel(const QString& title, const std::string& symbol, QWidget* parent = nullptr);
    QString title() const;
    const std::string& symbol() const { return symbol_; }

  private:
    std::string symbol_;
    QLabel* title_;
};

class SettingSlider : public QWidget {
    Q_OBJECT
  public:
    struct Scale {
        double defaultValue = 0;  // shown with neither a draft nor a value
        double lower = 0;
        double upper = 1;
        std::optional<double> step;     // a stepped slider with a tick at every step
        std::optional<double> neutral;  // without a step only
        std::vector<double> ticks;      // without a step only
    };

    SettingSlider(Scale scale, std::function<void(double)> onChange, QWidget* parent = nullptr);

    // The setting's value on the device; absent disables the slider.
    void setValue(std::optional<double> value);
    std::optional<double> value() const { return value_; }
    // The value drawn: the draft, else the value, else the default.
    double shown() const;
    std::optional<double> draft() const { return draft_; }
    bool editing() const { return editing_; }
    const Scale& scale() const { return scale_; }
    QSlider* slider() const { return slider_; }

    // The control's reports: a new value (a drag, a click, a key, an
    // assistive adjustment), and a drag starting or ending.
    void controlChanged(double value);
    void editingChanged(bool editing);

  private:
    int positions() const;
    int position(double value) const;
    double valueAt(int position) const;
    void commit();
    void sync();

    Scale scale_;
    std::function<void(double)> onChange_;
    QSlider* slider_;
    std::optional<double> value_;
    std::optional<double> draft_;
    bool editing_ = false;
    bool syncing_ = false;
};

}  // namespace tolvane
