#pragma once
// Two agents' calls on one device, the second started at a moment the
// device itself tells of: the tables of tests that judge each answer by
// what the device then shows.
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::testing {

// When the second agent starts.
enum class SecondAgentStarts { together, afterFirstTouch, whileTyping };

inline const char* nameOf(SecondAgentStarts offset) {
    switch (offset) {
        case SecondAgentStarts::together: return "together";
        case SecondAgentStarts::afterFirstTouch: return "after the first agent's first touch";
        case SecondAgentStarts::whileTyping: return "while the first agent's text goes in";
    }
    return "?";
}

struct TwoAnswers {
    std::string first;
    std::string second;
    bool moment = false;  // whether the device told of the second's moment
};

// The first call on a thread of its own; once `moment` has waited for the
// device to tell of the offset (false when it never did), the second here.
inline TwoAnswers callTogether(const std::function<std::string()>& first, const std::function<bool()>& moment,
                               const std::function<std::string()>& second) {
    TwoAnswers answers;
    std::thread agentA([&] { answers.first = first(); });
    answers.moment = moment();
    answers.second = second();
    agentA.join();
    return answers;
}

// A row of such a table: the first agent's call, the second's started at
// each of the offsets, and what each must answer and the device show once
// both answered.
struct TwoCalls {
    const char* name;
    std::vector<SecondAgentStarts> offsets;
    std::function<void()> prepare;  // before either call, the app started afresh
    std::function<std::string()> first;
    std::function<std::string()> second;
    std::function<void(const std::string& first, const std::string& second)> judge;
};

}  // namespace tolvane::testing
