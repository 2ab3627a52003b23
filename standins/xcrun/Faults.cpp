/*
 * Chooses the fault for a command line: the rules are tried in file order, and the first that
 * matches and has uses left is handed back. Its lowered count is written out first, so the next
 * command sees it.
 */
#include "Faults.h"

#include "SimulatorHome.h"

namespace tolvane::standin {

namespace {

bool matches(const json& rule, const std::vector<std::string>& arguments) {
    if (!rule.is_object() || !rule.contains("command") || !rule["command"].is_array()) return false;
    const auto& words = rule["command"];
    if (words.size() > arguments.size()) return false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!words[i].is_string()) return false;
        const auto& word = words[i].get_ref<const std::string&>();
        if (word != "*" && word != arguments[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<json> takeFault(const SimulatorHome& home, const std::vector<std::string>& arguments) {
    auto path = home.root() / "faults.json";
    auto rules = readJson(path, json::array());
    if (!rules.is_array()) return std::nullopt;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        auto& rule = rules[i];
        if (!matches(rule, arguments)) continue;
        // Copied before the count changes, because erasing the rule would leave the reference
        // dangling.
        json taken = rule;
        if (rule.contains("times") && rule["times"].is_number_integer()) {
            // With "times" 2 the first match stores 1 and the second removes the rule, yet both
            // get it. A rule written with 0 gives -1 and is passed over.
            auto left = rule["times"].get<long long>() - 1;
            if (left < 0) continue;  // spent: as if it weren't there
            if (left == 0) {
                rules.erase(i);
            } else {
                rule["times"] = left;
            }
            writeJson(path, rules);
        }
        return taken;
    }
    return std::nullopt;
}

}  // namespace tolvane::standin
