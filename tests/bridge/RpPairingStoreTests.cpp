// Where the bridge keeps each device's remote-pairing identity: the path
// from a checked UDID, the private file and folder, the save under a
// temporary name, and the host text new identities come from.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "RpPairingStore.h"
#include "TestSupport.h"
#include "protocols/quellink/IoError.h"

namespace tolvane::bridge::rpTunnel {
namespace {

using quellink::IoError;
using quellink::remotepairing::RpPairingFile;
using tolvane::testing::modeOf;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;
using tolvane::testing::writeFile;
namespace fs = std::filesystem;

std::string ioFailure(const std::string& udid, const RpPairingFile& identity) {
    try {
        save(DeviceIdentifier(udid), identity);
    } catch (const IoError& e) {
        return e.what();
    }
    return "(saved)";
}

TEST(RpPairingStore, SavesPrivatelyUnderTheUdidInCapitals) {
    TempDir temp;
    const auto folder = temp.path() / "made" / "rp";
    ScopedEnv dir("TOLVANE_RP_DIR", folder.string());
    EXPECT_EQ(path(DeviceIdentifier("abc-def")), folder / "ABC-DEF.rppairing");
    EXPECT_FALSE(load(DeviceIdentifier("abc-def")));

    auto identity = RpPairingFile::generate("host");
    identity.altIrk = std::vector<std::uint8_t>(16, 4);
    save(DeviceIdentifier("abc-def"), identity);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(temp.path() / "made"), 0700u);
    EXPECT_EQ(modeOf(folder / "ABC-DEF.rppairing"), 0600u);
    EXPECT_FALSE(fs::exists(folder / "ABC-DEF.partial"));

    auto loaded = load(DeviceIdentifier("ABC-def"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->identifier, identity.identifier);
    EXPECT_EQ(loaded->privateKeyBytes(), identity.privateKeyBytes());
    EXPECT_EQ(loaded->altIrk, identity.altIrk);

    // An unreadable file counts as none, and the next save replaces it.
    writeFile(folder / "ABC-DEF.rppairing", "not a property list");
    EXPECT_FALSE(load(DeviceIdentifier("abc-def")));
    save(DeviceIdentifier("abc-def"), identity);
    EXPECT_TRUE(load(DeviceIdentifier("abc-def")));
}

TEST(RpPairingStore, AFailedSaveLeavesThePartialFileAndTheOldOneAlone) {
    TempDir temp;
    ScopedEnv dir("TOLVANE_RP_DIR", temp.path().string());
    // A folder where the file would go: the rename fails.
    fs::create_directories(temp.path() / "ABC-DEF.rppairing" / "inside");
    auto failure = ioFailure("abc-def", RpPairingFile::generate("host"));
    EXPECT_NE(failure, "(saved)");
    EXPECT_TRUE(fs::is_regular_file(temp.path() / "ABC-DEF.partial"));
    EXPECT_EQ(modeOf(temp.path() / "ABC-DEF.partial"), 0600u);
    EXPECT_TRUE(fs::is_directory(temp.path() / "ABC-DEF.rppairing" / "inside"));
}

TEST(RpPairingStore, OnlySafeUdidsNameAFile) {
    TempDir temp;
    ScopedEnv dir("TOLVANE_RP_DIR", (temp.path() / "rp").string());
    auto identity = RpPairingFile::generate("host");
    for (const char* udid : {"../escape", "a/b", "..", "", "with space", "a.b"}) {
        EXPECT_FALSE(path(DeviceIdentifier(udid))) << udid;
        EXPECT_FALSE(load(DeviceIdentifier(udid))) << udid;
        EXPECT_EQ(ioFailure(udid, identity), "unsafe device identifier") << udid;
    }
    EXPECT_FALSE(fs::exists(temp.path() / "escape.rppairing"));
    EXPECT_FALSE(fs::exists(temp.path() / "ESCAPE.rppairing"));
    EXPECT_TRUE(path(DeviceIdentifier("00008140-001A2B3C4D5E_x")));
}

TEST(RpPairingStore, TheFolderFollowsTheEnvironment) {
    TempDir temp;
    ScopedEnv dir("TOLVANE_RP_DIR", nullptr);
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    {
        ScopedEnv home("HOME", nullptr);
        EXPECT_FALSE(path(DeviceIdentifier("abc")));
        EXPECT_FALSE(load(DeviceIdentifier("abc")));
        EXPECT_EQ(ioFailure("abc", RpPairingFile::generate("host")), "no home folder");
    }
    ScopedEnv home("HOME", temp.path().string());
    EXPECT_EQ(path(DeviceIdentifier("abc")),
              temp.path() / ".local/share/Tolvane/RemotePairing/ABC.rppairing");
    ScopedEnv xdg("XDG_DATA_HOME", (temp.path() / "data").string());
    EXPECT_EQ(path(DeviceIdentifier("abc")), temp.path() / "data/Tolvane/RemotePairing/ABC.rppairing");
    // An empty folder setting is none, never the working folder.
    ScopedEnv empty("TOLVANE_RP_DIR", "");
    EXPECT_EQ(path(DeviceIdentifier("abc")), temp.path() / "data/Tolvane/RemotePairing/ABC.rppairing");
}

TEST(RpPairingStore, TheHostTextNamesMachineAndUser) {
    auto text = identity();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, std::regex("Tolvane ([0-9a-f]{32}) ([0-9]+)"))) << text;
    EXPECT_EQ(match[2].str(), std::to_string(::getuid()));
    // With the machine's id readable, every run gives the same identifier.
    if (fs::exists("/etc/machine-id")) {
        EXPECT_EQ(identity(), text);
    }
}

}  // namespace
}  // namespace tolvane::bridge::rpTunnel
