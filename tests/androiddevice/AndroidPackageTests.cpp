// The manifest reader behind the virtual phone's package manager and the
// stand-in aapt2: every text of a manifest's string pool reads back whole,
// whatever its length, in a UTF-16 pool as aapt writes it and a UTF-8 one as
// aapt2 does. A pool gives each text's length in one unit up to an edge and
// in two past it, so the texts stand on either side of each edge.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "AndroidPackage.h"
#include "TestApk.h"
#include "TestSupport.h"

namespace tolvane::testing {
namespace {

using androidpackage::readBinaryManifest;
using androidpackage::readPackage;

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(AndroidPackage, LabelsOfEveryLengthReadBackWholeFromEitherKindOfPool) {
    // One UTF-16 unit in two UTF-8 bytes: its UTF-8 length in bytes passes
    // its edge before its length in units does.
    const std::string accented = "\xC3\xA9";
    struct Case {
        std::string label;
        bool utf8Pool;
        std::string what;
    };
    std::vector<Case> cases;
    const auto add = [&](const std::string& piece, std::size_t units, bool utf8Pool) {
        const auto label = repeated(piece, units);
        const auto what =
            fmt::format("{} units in {} bytes, in a UTF-{} pool", units, label.size(), utf8Pool ? 8 : 16);
        cases.push_back({label, utf8Pool, what});
    };
    for (const bool utf8Pool : {false, true}) {
        for (const std::size_t units : {1, 127, 128, 129, 200, 0x7FFF}) add("L", units, utf8Pool);
        for (const std::size_t units : {63, 64, 127, 128, 200}) add(accented, units, utf8Pool);
    }
    // Only UTF-16 pools have texts of 0x8000 units and more.
    for (const std::size_t units : {0x8000, 0x12345}) add("L", units, false);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto manifest = readBinaryManifest(binaryManifest({.package = "com.example.labelled",
                                                                 .label = c.label,
                                                                 .versionName = "2.5",
                                                                 .utf8Pool = c.utf8Pool}));
        if (!manifest) {
            ADD_FAILURE() << "no manifest read";
            continue;
        }
        EXPECT_EQ(manifest->label.size(), c.label.size());
        EXPECT_TRUE(manifest->label == c.label) << manifest->label.substr(0, 16);
        // The texts after it in the pool are where their offsets say.
        EXPECT_EQ(manifest->package, "com.example.labelled");
        EXPECT_EQ(manifest->versionName, "2.5");
        EXPECT_EQ(manifest->launcherActivity, ".MainActivity");
    }
}

// A pool aapt writes itself (a UTF-16 one) holding a package name of more
// than 128 units.
TEST(AndroidPackage, APackageAaptBuiltReadsBackItsLongName) {
    TempDir folder;
    const std::string package = "com.example." + repeated("long", 50);
    const auto apk = builtApk(folder.path(), package);
    const auto reading = readPackage(readFile(apk));
    ASSERT_TRUE(reading.manifest);
    EXPECT_EQ(reading.manifest->package, package);
}

}  // namespace
}  // namespace tolvane::testing
