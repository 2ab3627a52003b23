#include "flows/FlowReport.h"

#include <nlohmann/json.hpp>

#include "flows/FlowResult.h"
#include "flows/PreparedFlow.h"

namespace tolvane {

nlohmann::json FlowReport::json(const std::vector<FlowResult>&, std::int64_t) { return nlohmann::json::object(); }
std::string FlowReport::junit(const std::vector<FlowResult>&, std::int64_t) { return {}; }
std::string FlowReport::header(const PreparedFlow&) { return {}; }
std::string FlowReport::line(const FlowStepResult&, int) { return {}; }
std::string FlowReport::footer(const FlowResult&) { return {}; }
std::vector<FlowStepResult> FlowReport::leaves(const FlowResult&) { return {}; }
std::string FlowReport::durationText(std::int64_t) { return {}; }
std::string FlowReport::shortMessage(std::string_view message) { return std::string(message); }
std::string FlowReport::displayPath(const std::string& path) { return path; }

}  // namespace tolvane
