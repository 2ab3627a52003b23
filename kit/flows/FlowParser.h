#pragma once
// Reading flow files: which files of a folder are flows, a file's text as a
// document of plain values (JSON or YAML) with the line of every value, and
// the walk of a document into a `Flow`. The walk never stops at the first
// problem: every problem of the file is collected, each placed by file and
// line and, inside the steps, by step number ("step 2.1").
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "flows/Flow.h"
#include "flows/FlowDocument.h"
#include "flows/FlowProblem.h"

namespace tolvane {

struct FlowParser {
    // A folder's flow files and the flow-named files that are not run, each
    // list in file-name order.
    struct Files {
        std::vector<std::filesystem::path> flows;
        std::vector<std::filesystem::path> skipped;
        bool operator==(const Files&) const = default;
    };

    // What reading a file gave: the flow when one could be built (it may
    // still have problems) and every problem in the order found.
    struct ReadResult {
        std::optional<Flow> flow;
        std::vector<FlowProblem> problems;
        bool operator==(const ReadResult&) const = default;
    };

    // The state of one walk of a document: the problems found so far.
    class Reader {
    public:
        explicit Reader(FlowDocument document);

        FlowDocument document;
        std::vector<FlowProblem> problems;

        // The flow of the document, or none when it has no readable steps
        // list; `url` is kept in the flow and gives its default name.
        std::optional<Flow> flow(const std::optional<std::filesystem::path>& url);
        // An optional value (null counts as absent) as its scalar text; a
        // list or map is the problem "<key> is a text.".
        std::optional<std::string> text(const nlohmann::json* value, std::string_view key, const std::string& path);
        // Adds a problem placed at the path's line (the name alone when the
        // path has none).
        void problem(std::string message, std::optional<std::string> step, const std::string& path);
        // The steps of a list that could be read, in list order, numbered
        // `prefix` followed by the position from 1.
        std::vector<FlowStep> steps(const nlohmann::json& list, const std::string& path, const std::string& prefix);
        // One entry of a steps list, handed to the reader of its kind of step.
        std::optional<FlowStep> step(const nlohmann::json& value, const std::string& path, const std::string& number);

        // A step as it is read: where it stands and what every step may
        // give beside its action.
        struct StepFrame {
            std::string path;
            std::string number;
            std::string text;  // "step 2.1", as problems name it
            std::optional<int> line;
            std::optional<std::string> label;
            std::optional<double> timeout;
            int retries = 0;
            bool optional = false;

            FlowStep build(FlowStep::Action action) const;
        };
        // The kinds of step. `given` is the value of the step's one action
        // key (none for null) and `base` its path.
        std::optional<FlowStep> namedStep(const std::string& name, const StepFrame& frame);
        std::optional<FlowStep> toolStep(const nlohmann::json& value, const StepFrame& frame);
        std::optional<FlowStep> checkStep(const std::string& key, const nlohmann::json* given, const std::string& base,
                                          StepFrame& frame);
        std::optional<FlowStep> loopStep(const std::string& key, const nlohmann::json* given, const std::string& base,
                                         const StepFrame& frame);
        std::optional<FlowStep> runFlowStep(const nlohmann::json* given, const std::string& base, const StepFrame& frame);
        std::optional<FlowStep> shorthandStep(const std::string& key, const nlohmann::json* given, const std::string& base,
                                              const StepFrame& frame);
        // The label, timeout, retries and optional of a step's map; false
        // when one of them keeps the step from being read.
        bool readStepFields(const nlohmann::json& value, StepFrame& frame);
        // The one key of a step's map that says what it does.
        std::optional<std::string> actionKey(const nlohmann::json& value, const StepFrame& frame);
        // The check under assert_visible or assert_not_visible at `path`;
        // a check's own "timeout" replaces the step's.
        std::optional<FlowCheck> check(const nlohmann::json* value, const std::string& step, const std::string& path,
                                       std::optional<double>& timeout);

        std::string place(const std::string& path) const;
    };

    // The flow of a file; throws FlowProblems with every problem found, also
    // when a flow could be built.
    static Flow load(const std::filesystem::path& url);
    // The flow of a text; `name` places problems and, with no `url`, gives
    // the default name (without its extension). Throws FlowProblems.
    static Flow parse(std::string_view text, const std::string& name,
                      const std::optional<std::filesystem::path>& url = std::nullopt);
    // Never throws: a file that cannot be read is one problem placed at its
    // full path.
    static ReadResult read(const std::filesystem::path& url);
    // The ".yaml", ".yml" and ".json" entries of one folder, hidden ones
    // included, no recursion. Names starting with "_" or "." and JSON files
    // holding a map with neither "steps" nor "commands" are skipped. Throws
    // std::filesystem::filesystem_error when the folder cannot be listed.
    static Files files(const std::filesystem::path& folder);
    // The document of a text: JSON when the name ends in ".json" or the
    // trimmed text starts with "{" or "[" (such a text that is not JSON and
    // not named .json is read as YAML), else YAML. Throws FlowProblems.
    static FlowDocument document(std::string_view text, const std::string& name);
    // JSON with top-level scalars: whole numbers, floating numbers (a
    // fraction or an exponent) and true/false told apart. Throws
    // nlohmann::json::exception.
    static nlohmann::json readJSON(std::string_view text);

    // Reads one YAML document (YAML 1.1 through libyaml) into values and the
    // line of every value. Plain scalars are typed by a fixed rule set: only
    // true/True/TRUE and false/False/FALSE are Booleans (yes, on and off are
    // texts), dates are texts, and a number stands only when its own text is
    // exactly the scalar's (3.0, 007 and 1e3 stay texts). Throws
    // FlowProblems holding exactly one problem.
    static FlowDocument readYAML(std::string_view text, const std::string& name);

    // The integer or double a scalar typed as a number stands for, or
    // nothing when the number's text is not exactly the scalar's.
    static std::optional<nlohmann::json> numberValue(std::string_view text);

    // A number, or a text that reads in full as one; none for true/false
    // and everything else.
    static std::optional<double> numericValue(const nlohmann::json& value);
    // numericValue when it is whole and below 1e9 in magnitude.
    static std::optional<int> integerValue(const nlohmann::json& value);
};

}  // namespace tolvane
