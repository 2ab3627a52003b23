// The virtual devices' programs, asked for their usage, print it and end
// well; a word they don't know still ends them with the usage as a refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

using namespace tolvane::testing;

TEST(DeviceProgramUsage, HelpPrintsTheUsageAndAnUnknownWordIsRefused) {
    struct Case {
        std::string program;
        int refusal;  // the status for an unknown option
    };
    const std::vector<Case> cases = {{"tolvane-androiddevice", 64}, {"tolvane-appledevice", 2}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        for (const std::string word : {"--help", "-h"}) {
            ChildProcess asked(binPath(c.program), {c.program, word}, dir.path());
            EXPECT_EQ(asked.waitForEnd(), ChildProcess::exitedWith(0)) << asked.standardError();
            EXPECT_EQ(asked.standardOutput().rfind("usage: " + c.program + " ", 0), 0u) << asked.standardOutput();
            EXPECT_EQ(asked.standardError(), "");
        }
        ChildProcess refused(binPath(c.program), {c.program, "--bogus"}, dir.path());
        EXPECT_EQ(refused.waitForEnd(), ChildProcess::exitedWith(c.refusal));
        EXPECT_NE(refused.standardError().find("unknown option --bogus"), std::string::npos) << refused.standardError();
        EXPECT_NE(refused.standardError().find("usage: " + c.program + " "), std::string::npos)
            << refused.standardError();
        EXPECT_EQ(refused.standardOutput(), "");
    }
}
