// xcrun lldb as a program: its command line, and the batch commands it runs
// with the stand-in debugger module.
#include "StandinFixture.h"

namespace tolvane::testing {
namespace {

class XcrunLldb : public StandinTest {};

TEST_F(XcrunLldb, RunsBatchCommandsAndRefusesAnythingElse) {
    auto run = xcrun({"lldb", "--batch", "--no-lldbinit", "-o", "settings set target.preload-symbols false", "-o",
                      "version"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "(lldb) settings set target.preload-symbols false\n(lldb) version\n");
    EXPECT_EQ(run.err, "error: 'version' is not a valid command.\n");

    run = xcrun({"lldb", "-o", "version"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("batch mode"), std::string::npos) << run.err;

    run = xcrun({"lldb", "--batch", "--wait-for"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: unknown or ambiguous option '--wait-for'\n");

    // A script that can't be imported is the debugger's error, not ours.
    run = xcrun({"lldb", "--batch", "-o", "command script import \"" + (home / "missing.py").string() + "\""});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("module importing failed"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tolvane::testing
