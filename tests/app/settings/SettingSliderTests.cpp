// The setting slider changes a device setting once per gesture: a drag
// reaches the change action once, at its end, with the final value, and
// not at all when it ends where the device's value is; a click or a key
// step changes at once; without a device value it is disabled at the
// default; the stepped form stops at whole positions and marks each.
#include <gtest/gtest.h>

#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>

#include <memory>
#include <vector>

#include "QtTestSupport.h"
#include "settings/SettingSlider.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// The tests drive a SettingSlider through its inner QSlider and collect what its change action
// receives in the fixture's changes. make() gives the slider a scale and the device's value, and a
// later setValue() plays the device's answer to a change. The control works in whole positions:
// without a step the range is spread over 10000 of them, so 70.4 on a scale of 0 to 100 is
// position 7040, while the stepped scale uses its values as positions.
SettingSlider::Scale volumeScale() {
    std::vector<double> ticks;
    // Nine marks, from 0 for i = 0 to 100 for i = 8.
    for (int i = 0; i <= 8; ++i) ticks.push_back(i * 12.5);
    return {50, 0, 100, std::nullopt, std::nullopt, ticks};
}

struct SliderFixture : ::testing::Test {
    void SetUp() override { qtApplication(); }
    // The action captures the fixture, so a slider must not outlive the test. Setting the value
    // here adds nothing to changes.
    std::unique_ptr<SettingSlider> make(SettingSlider::Scale scale, std::optional<double> value) {
        auto slider =
            std::make_unique<SettingSlider>(std::move(scale), [this](double v) { changes.push_back(v); });
        slider->setValue(value);
        return slider;
    }
    // The control's own drag: pressed, moved through the values, released.
    static void drag(SettingSlider& s, std::initializer_list<int> positions) {
        // The order makes it a drag: positions set between down and up belong to one gesture. An
        // empty list is a press and release without a move.
        s.slider()->setSliderDown(true);
        for (int position : positions) s.slider()->setSliderPosition(position);
        s.slider()->setSliderDown(false);
    }
    // Shared by all sliders a test makes and not cleared between them, so counts add up within one
    // test.
    std::vector<double> changes;
};

// Asks the style where the handle is at the slider's present position, so that a press hits it
// under any style. The slider needs its final size first.
QPoint handleCentre(QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    option.subControls = QStyle::SC_SliderHandle;
    return slider->style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
        .center();
}

// As in Qt's own events, button is the one that caused the event and held is what is down after
// it: a move has no button but the left one held, a release the reverse.
void mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

}  // namespace

TEST_F(SliderFixture, ADragChangesOnceAtItsEndWithTheFinalValue) {
    auto slider = make(volumeScale(), 40);
    drag(*slider, {4500, 6000, 7040});
    ASSERT_EQ(changes.size(), 1u) << "none of the values on the way";
    EXPECT_DOUBLE_EQ(changes[0], 70.4);
    EXPECT_FALSE(slider->draft());
    EXPECT_DOUBLE_EQ(slider->shown(), 40) << "the device's value until the model has the new one";
    // The device may settle on another value than the one asked for, here 70 after 70.4, and the
    // control follows the device.
    slider->setValue(70);
    EXPECT_EQ(slider->slider()->value(), 7000);
}

TEST_F(SliderFixture, ADragThatEndsAtTheDevicesValueChangesNothing) {
    auto slider = make(volumeScale(), 40);
    drag(*slider, {4000});
    // Passes through 60 and 20 but ends at 40, where the device is, so the way there doesn't
    // count.
    drag(*slider, {6000, 2000, 4000});
    drag(*slider, {});
    EXPECT_TRUE(changes.empty());
}

TEST_F(SliderFixture, AMouseDragAcrossTheTrackIsOneChange) {
    auto slider = make(volumeScale(), 0);
    slider->resize(300, 40);
    slider->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(slider.get()));
    QSlider* control = slider->slider();
    const QPoint start = handleCentre(control);
    mouse(control, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(slider->editing());
    // Moves in steps of 10 pixels and stays inside the right edge.
    for (int x = start.x(); x < control->width() - 2; x += 10)
        mouse(control, QEvent::MouseMove, QPoint(x, start.y()), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(changes.empty()) << "only the slider moves while the user drags";
    EXPECT_GT(slider->shown(), 50);
    mouse(control, QEvent::MouseButtonRelease, QPoint(control->width() - 2, start.y()), Qt::LeftButton,
          Qt::NoButton);
    ASSERT_EQ(changes.size(), 1u);
    // A loose limit, as the value under a given pixel depends on the style's handle and margins.
    EXPECT_GT(changes[0], 90);
    EXPECT_FALSE(slider->editing());
}

TEST_F(SliderFixture, AStepOutsideADragChangesAtOnce) {
    auto slider = make(volumeScale(), 50);
    // A page step is a tenth of the range, 50 to 60; the arrow key below takes a hundredth, 60 to
    // 59.
    slider->slider()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_DOUBLE_EQ(changes[0], 60);
    slider->setValue(60);
    QTest::keyClick(slider->slider(), Qt::Key_Left);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_DOUBLE_EQ(changes[1], 59);
}

TEST_F(SliderFixture, WithoutTheDevicesValueItIsDisabledAtTheDefault) {
    struct Case {
        const char* row;
        SettingSlider::Scale scale;
        int position;
    };
    const Case cases[] = {
        {"volume", volumeScale(), 5000},
        {"liquid glass", {0.5, 0, 1, std::nullopt, 0.5, {0, 1}}, 5000},
        {"text size", {3, 0, 11, 1.0, std::nullopt, {}}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        auto slider = make(c.scale, std::nullopt);
        EXPECT_FALSE(slider->slider()->isEnabled());
        EXPECT_DOUBLE_EQ(slider->shown(), c.scale.defaultValue);
        EXPECT_EQ(slider->slider()->value(), c.position);
        // The lower end is 0 in all three cases, so this also shows that zero counts as a value
        // and only a missing one disables the slider.
        slider->setValue(c.scale.lower);
        EXPECT_TRUE(slider->slider()->isEnabled());
    }
}

TEST_F(SliderFixture, TheSteppedFormStopsAndIsMarkedAtWholePositions) {
    auto textSize = make({3, 0, 11, 1.0, std::nullopt, {}}, 3);
    EXPECT_EQ(textSize->slider()->minimum(), 0);
    EXPECT_EQ(textSize->slider()->maximum(), 11);
    EXPECT_EQ(textSize->slider()->tickInterval(), 1);
    EXPECT_NE(textSize->slider()->tickPosition(), QSlider::NoTicks);
    drag(*textSize, {5, 9});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_DOUBLE_EQ(changes[0], 9);

    // The glass slider marks only its ends.
    auto glass = make({0.5, 0, 1, std::nullopt, 0.5, {0, 1}}, 0.25);
    // An interval as long as the whole range leaves marks at the two ends alone.
    EXPECT_EQ(glass->slider()->tickInterval(), glass->slider()->maximum() - glass->slider()->minimum());
    auto volume = make(volumeScale(), 10);
    // 12.5 is an eighth of the range, and an eighth of 10000 positions is 1250.
    EXPECT_EQ(volume->slider()->tickInterval(), 1250) << "every 12.5 of 100";
}
