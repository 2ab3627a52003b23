#pragma once
// A scripted engine that keeps the gestures it is given, in order, so tool
// tests can check the exact points, durations and rests a tool sends. The
// screen size, scroll slop and keyboard answer are the test's to set; each
// screen-size question is counted, and `sizes`, when set, answers them in
// turn (the last one again once they run out).
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "foundation/TolvaneError.h"
#include "support/ScriptedEngine.h"

namespace tolvane::testing {

struct SentGesture {
    std::string kind;  // "swipe", "drag", "pinch", "twoFingers"
    std::vector<NormalizedPoint> points;  // the finger's path; pinch: the centre
    std::vector<NormalizedPoint> second;  // twoFingers: the other finger's path
    double duration = 0;
    double holdAtStart = 0;
    double holdAtEnd = 0;
    double scale = 0;
};

class GestureEngine : public ScriptedEngine {
public:
    using ScriptedEngine::ScriptedEngine;

    Size size{390, 844};
    std::vector<Size> sizes;
    double slop = 10;
    std::optional<bool> keyboardShown;
    bool keyboardQuestionFails = false;
    int sizeQuestions = 0;
    std::vector<SentGesture> sent;

    Size screenSize() override {
        ++sizeQuestions;
        if (sizes.empty()) return size;
        return sizes[std::min(sizes.size(), static_cast<std::size_t>(sizeQuestions)) - 1];
    }
    double scrollSlop() const override { return slop; }
    std::optional<bool> isKeyboardShown() override {
        if (keyboardQuestionFails) throw TolvaneError("the keyboard can't be told");
        return keyboardShown;
    }
    void swipe(const std::vector<NormalizedPoint>& points, double duration, double holdAtEnd) override {
        sent.push_back({"swipe", points, {}, duration, 0, holdAtEnd, 0});
    }
    void drag(NormalizedPoint from, NormalizedPoint to, double holdAtStart, double duration,
              double holdAtEnd) override {
        sent.push_back({"drag", {from, to}, {}, duration, holdAtStart, holdAtEnd, 0});
    }
    void pinch(NormalizedPoint center, double scale, double duration) override {
        sent.push_back({"pinch", {center}, {}, duration, 0, 0, scale});
    }
    void twoFingers(const std::vector<NormalizedPoint>& first, const std::vector<NormalizedPoint>& second,
                    double duration) override {
        sent.push_back({"twoFingers", first, second, duration, 0, 0, 0});
    }
};

}  // namespace tolvane::testing
