// A program that links the framework ends without OpenSSL's exit handler,
// which would free OpenSSL's tables and every thread's state under the
// threads still standing as the program returns from main.
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace tolvane::testing {

TEST(CryptoLibrary, AProgramOfTheFrameworkEndsWithoutOpenSSLsExitHandler) {
    TempDir output;
    ChildProcess program(binPath("crypto-exit"), {"crypto-exit"}, output.path());
    ASSERT_EQ(program.waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0)) << program.standardError();
    // The digest shows it used OpenSSL first.
    EXPECT_EQ(program.standardOutput(), "ypeBEsobvcr6wjGzmiPcTaeG7/gUfE5yuYB3ha/uSLs=\n");
}

}  // namespace tolvane::testing
