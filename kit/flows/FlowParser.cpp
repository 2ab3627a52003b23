#include "flows/FlowParser.h"

#include <nlohmann/json.hpp>

namespace tolvane {

FlowParser::Reader::Reader(FlowDocument document_) : document(std::move(document_)) {}
std::optional<Flow> FlowParser::Reader::flow(const std::optional<std::filesystem::path>&) { return std::nullopt; }
std::optional<std::string> FlowParser::Reader::text(const nlohmann::json*, std::string_view, const std::string&) { return std::nullopt; }
void FlowParser::Reader::problem(std::string, std::optional<std::string>, const std::string&) {}
std::vector<FlowStep> FlowParser::Reader::steps(const nlohmann::json&, const std::string&, const std::string&) { return {}; }
std::optional<FlowStep> FlowParser::Reader::step(const nlohmann::json&, const std::string&, const std::string&) { return std::nullopt; }
std::optional<FlowCheck> FlowParser::Reader::check(const nlohmann::json*, const std::string&, const std::string&, std::optional<double>&) { return std::nullopt; }
std::string FlowParser::Reader::place(const std::string&) const { return document.name; }
Flow FlowParser::load(const std::filesystem::path&) { throw FlowProblems({}); }
Flow FlowParser::parse(std::string_view, const std::string&, const std::optional<std::filesystem::path>&) { throw FlowProblems({}); }
FlowParser::ReadResult FlowParser::read(const std::filesystem::path&) { return {}; }
FlowParser::Files FlowParser::files(const std::filesystem::path&) { return {}; }
FlowDocument FlowParser::document(std::string_view, const std::string&) { throw FlowProblems({}); }
nlohmann::json FlowParser::readJSON(std::string_view) { return nullptr; }
std::optional<double> FlowParser::numericValue(const nlohmann::json&) { return std::nullopt; }
std::optional<int> FlowParser::integerValue(const nlohmann::json&) { return std::nullopt; }

}  // namespace tolvane
