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
    // Positions and problems of each file, in the order found.
    std::map<std::string, std::vector<std::size_t>> positions;
    std::vector<FlowProblemPlace> places;
    places.reserve(problems.size());
    for (std::size_t i = 0; i < problems.size(); ++i) {
        places.push_back(problemPlace(problems[i].place));
        positions[places.back().file].push_back(i);
    }
    std::vector<FlowProblem> out(problems.size());
    for (auto& [file, at] : positions) {
        std::vector<std::size_t> byLine = at;
        std::stable_sort(byLine.begin(), byLine.end(), [&](std::size_t a, std::size_t b) {
            return places[a].line.value_or(0) < places[b].line.value_or(0);
        });
        for (std::size_t k = 0; k < at.size(); ++k) out[at[k]] = std::move(problems[byLine[k]]);
    }
    return out;
}

}  // namespace tolvane
