#include "flows/FlowProblem.h"

#include <algorithm>
#include <map>

#include "foundation/Text.h"

namespace tolvane {

std::string FlowProblem::description() const {
    std::string out = place + ": ";
    if (step) out += *step + ": ";
    return out + message;
}

FlowProblems::FlowProblems(std::vector<FlowProblem> problems_) : problems(std::move(problems_)) {}

std::string FlowProblems::errorDescription() const {
    std::string out;
    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (i > 0) out += '\n';
        out += problems[i].description();
    }
    return out;
}

const char* FlowProblems::what() const noexcept {
    try {
        what_ = errorDescription();
    } catch (...) {
        return "flow problems";
    }
    return what_.c_str();
}

FlowProblemPlace problemPlace(std::string_view place) {
    const auto pieces = text::nonEmptyPieces(place, ':');
    if (pieces.size() >= 2) {
        if (auto line = text::decimalInteger(pieces.back())) {
            std::string file;
            for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
                if (i > 0) file += ':';
                file += pieces[i];
            }
            return {file, line};
        }
    }
    return {std::string(place), std::nullopt};
}

std::vector<FlowProblem> orderedProblems(std::vector<FlowProblem> problems) {
    // A stable insertion sort that moves a problem ahead only past earlier
    // problems of its own file on later lines: it never passes a problem of
    // another file found before it.
    std::vector<FlowProblemPlace> places;
    places.reserve(problems.size());
    for (const auto& problem : problems) places.push_back(problemPlace(problem.place));
    for (std::size_t i = 1; i < problems.size(); ++i) {
        std::size_t j = i;
        while (j > 0 && places[j - 1].file == places[j].file && places[j - 1].line.value_or(0) > places[j].line.value_or(0)) {
            std::swap(problems[j - 1], problems[j]);
            std::swap(places[j - 1], places[j]);
            --j;
        }
    }
    return problems;
}

}  // namespace tolvane
