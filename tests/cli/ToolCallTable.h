#pragma once
// A table of command lines and the one call each must make: each line is
// run against the app the fixture plays and must end with status 0, the app
// must receive that tool with exactly those arguments, and the parsed
// command must carry that purpose phrase and time-out; given a printed text,
// each line must print exactly that.
//
//   expectCalls({
//       {{"apps", "list", "--user"}, "list_apps", {{"include_system", false}}, "list its apps", 120},
//   });
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ToolCallCommandFixture.h"

namespace tolvane::testing {

struct ExpectedCall {
    std::vector<std::string> line;
    std::string tool;
    nlohmann::json arguments;
    std::string purpose;
    double timeout = 120;
};

class ToolCallTableTest : public ToolCallCommandTest {
  protected:
    // The app answers every line with `answer`.
    void expectCalls(const std::vector<ExpectedCall>& cases,
                     const CLIToolResult& answer = toolResult("Done."),
                     const std::optional<std::string>& printed = std::nullopt) {
        answerWith(answer);
        const auto before = calls().size();
        for (const auto& c : cases) {
            std::string label;
            for (const auto& word : c.line) label += word + " ";
            const auto run = cli(c.line);
            EXPECT_EQ(run.status, 0) << label << run.err;
            if (printed) { EXPECT_EQ(run.out, *printed) << label; }
            const auto received = calls();
            ASSERT_FALSE(received.empty()) << label;
            EXPECT_EQ(received.back().tool, c.tool) << label;
            EXPECT_EQ(received.back().arguments, c.arguments) << label;
            const auto planned = plannedCall(c.line);
            EXPECT_EQ(planned.purpose, c.purpose) << label;
            EXPECT_EQ(planned.timeout, c.timeout) << label;
        }
        EXPECT_EQ(calls().size(), before + cases.size()) << "one call per line";
    }
};

}  // namespace tolvane::testing
