#pragma once
// Two agents' calls on one device, the second started at a moment the
// device itself tells of: the tables of tests that judge each answer by
// what the device then shows.
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TolvaneError.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPContent.h"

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

// Each moment a test of its own, so a table's rows for one moment run beside
// the others' rather than after them.
inline const SecondAgentStarts everySecondAgentStart[] = {SecondAgentStarts::together,
                                                          SecondAgentStarts::afterFirstTouch,
                                                          SecondAgentStarts::whileTyping};

inline void PrintTo(SecondAgentStarts offset, std::ostream* out) { *out << nameOf(offset); }

inline std::string testNameOf(SecondAgentStarts offset) {
    switch (offset) {
        case SecondAgentStarts::together: return "Together";
        case SecondAgentStarts::afterFirstTouch: return "AfterTheFirstTouch";
        case SecondAgentStarts::whileTyping: return "WhileTheTextGoesIn";
    }
    return "Unknown";
}

// The tool's first text, or the words it was refused with, called as an
// agent of its own.
inline std::string agentAnswerOf(const std::function<std::vector<MCPContent>()>& tool) {
    auto agent = std::make_shared<MCPAgent>();
    auto call = std::make_shared<MCPCall>(std::nullopt, false);
    try {
        const auto contents = MCPAgent::withCurrent(agent, [&] { return MCPCall::withCurrent(call, tool); });
        for (const auto& content : contents)
            if (content.kind == MCPContent::Kind::text) return content.text;
        return contents.empty() ? "(nothing)" : "(a picture)";
    } catch (const TolvaneError& error) {
        return "refused: " + error.message();
    }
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
