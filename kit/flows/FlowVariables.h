#pragma once
// The values a flow's ${NAME} references resolve to, from four sources: the
// run's own values, the flow's variables (which may refer to others), the
// values the runner sets (FLOW_DIR, DEVICE) and the environment. Texts and
// whole parsed values are expanded here, the names a value refers to are
// found, and the values that must not show in reports are picked out.
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct FlowVariables {
    using Values = std::map<std::string, std::string>;

    // References with no value, in the order met (a name met twice is
    // listed twice).
    class Undefined : public std::exception {
    public:
        explicit Undefined(std::vector<std::string> names);
        const char* what() const noexcept override { return description_.c_str(); }
        const std::string& description() const { return description_; }
        bool operator==(const Undefined& other) const { return names == other.names; }

        std::vector<std::string> names;

    private:
        std::string description_;
    };

    // A flow variable whose expansion came back to itself.
    class Cycle : public std::exception {
    public:
        explicit Cycle(std::string name);
        const char* what() const noexcept override { return description_.c_str(); }
        const std::string& description() const { return description_; }
        bool operator==(const Cycle& other) const { return name == other.name; }

        std::string name;

    private:
        std::string description_;
    };

    Values overrides;    // the run's values: used as given
    Values defaults;     // the flow's own variables: expanded when read
    Values environment;  // used as given
    Values builtIn;      // FLOW_DIR, DEVICE: used as given

    // Whether `name` is a variable name: an ASCII letter or underscore, then
    // ASCII letters, digits and underscores.
    static bool isName(std::string_view name);

    // The name's value, none when no source has it; throws Cycle or
    // Undefined from expanding a flow variable.
    std::optional<std::string> value(std::string_view name) const;
    // The text with every reference replaced; throws Undefined or Cycle and
    // then gives nothing of what it had expanded.
    std::string expand(std::string_view text) const;
    // Every text inside a parsed value expanded, maps' keys left as written.
    nlohmann::json expandAny(const nlohmann::json& value) const;
    // The names referred to by the texts inside a value ($${NAME} is none).
    static std::set<std::string> names(const nlohmann::json& value);
    // The environment values of 4 or more characters reached from `names`,
    // directly or through flow variables, in ascending order.
    std::vector<std::string> secretValues(const std::set<std::string>& names) const;

    bool operator==(const FlowVariables&) const = default;

private:
    std::optional<std::string> lookup(std::string_view name, std::set<std::string>& expanding) const;
    std::string expandText(std::string_view text, std::set<std::string>& expanding) const;
};

// Every occurrence of each secret replaced by "***", the secrets taken in the
// order given (longest first, so that one inside another leaves nothing of
// itself).
std::string hiddenSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace tolvane
