#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include "CoreDeviceTools.h"
#include "MacStandIns.h"
#include "RunAwaitable.h"
#include "TunnelHolder.h"

namespace tolvane::bridge::coredevice {
namespace {

using tolvane::testing::MacStandIns;
using tolvane::testing::readFile;
using tolvane::testing::runAwaitable;
using tolvane::testing::TempDir;
using tolvane::testing::writeScript;
using tolvane::testing::waitUntil;
using tolvane::testing::writeFile;

TEST(TunnelHolderQuit, ReadsWhyTheObserverEnded) {
    struct Case {
        std::string standardError;
        std::string reason;
        std::string lines;
        bool infrastructure;
    };
    const Case cases[] = {
        {"ERROR: The device is locked. (CoreDeviceError error 2 (0x2))\n", "The device is locked.",
         "ERROR: The device is locked. (CoreDeviceError error 2 (0x2))", false},
        // The parenthesised part holds a blank before " error ": kept whole.
        {"ERROR: Lost the tunnel (network down error 9 (0x9))", "Lost the tunnel (network down error 9 (0x9))",
         "ERROR: Lost the tunnel (network down error 9 (0x9))", false},
        {"  NSLocalizedRecoverySuggestion = \"Unlock the device.\";\n", "Unlock the device.\";",
         "NSLocalizedRecoverySuggestion = \"Unlock the device.\";", false},
        {"NSLocalizedRecoverySuggestion = \"Unlock the device.\"", "Unlock the device.",
         "NSLocalizedRecoverySuggestion = \"Unlock the device.\"", false},
        {"ERROR: The device is locked. (com.apple.dt.CoreDeviceError error 2 (0x2))\n"
         "NSLocalizedRecoverySuggestion = \"Unlock it and try again.\"\n",
         "The device is locked. Unlock it and try again.",
         "ERROR: The device is locked. (com.apple.dt.CoreDeviceError error 2 (0x2)) | NSLocalizedRecoverySuggestion = "
         "\"Unlock it and try again.\"",
         false},
        {"first\n\n  second  \nthird\n", "third", "first | second | third", false},
        {"", "devicectl ended", "nothing on stderr", false},
        {" \n\t\n", "devicectl ended", "nothing on stderr", false},
        {"ERROR: No route (the Infrastructure Network isn't there)", "No route (the Infrastructure Network isn't there)",
         "ERROR: No route (the Infrastructure Network isn't there)", true},
    };
    for (const auto& c : cases) {
        Quit quit = Quit::read(c.standardError);
        EXPECT_EQ(quit.reason, c.reason) << c.standardError;
        EXPECT_EQ(quit.lines, c.lines) << c.standardError;
        EXPECT_EQ(quit.infrastructure, c.infrastructure) << c.standardError;
    }
}

// devicectl gets neither the holder's pipe as its input nor the pipe's
// other descriptor: were it to hold either, the holder's end would go
// unseen while devicectl runs.
TEST(TunnelHolderScript, TheObserverHoldsNothingOfTheHoldersPipe) {
    tolvane::testing::OrphanKeeper orphans;
    TempDir dir;
    auto seen = dir / "seen";
    auto fake = writeScript(dir, "devicectl",
                            "{ readlink /proc/$$/fd/0; [ -e /proc/$$/fd/3 ] && echo three || echo none; } > " +
                                (dir / "partial").string() + "; mv " + (dir / "partial").string() + " " +
                                seen.string() + "; while :; do sleep 0.05; done");
    auto holder = Holder::start(fake, DeviceIdentifier("00008150-2FD40ACFBA0FEEC6"));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(seen); }));
    EXPECT_EQ(readFile(seen), "/dev/null\nnone\n");
}

// Running, and not a zombie waiting for this process (its reaper) to collect it.
bool alive(pid_t pid) { return standin::mac::processAlive(pid); }

// devicectl as the holder runs it: its words noted, then it observes until
// it is interrupted.
TEST(TunnelHolder, RunsTheObserverAndEndsItWhenLetGo) {
    tolvane::testing::OrphanKeeper orphans;
    TempDir dir;
    auto pidFile = dir / "pid";
    auto fake = writeScript(dir, "devicectl",
                       "echo \"$@\" > " + (dir / "args").string() + "; echo $$ > " + pidFile.string() +
                           "; while :; do sleep 0.05; done");
    auto holder = Holder::start(fake, DeviceIdentifier("00008150-2FD40ACFBA0FEEC6"));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(pidFile) && !readFile(pidFile).empty(); }));
    EXPECT_EQ(readFile(dir / "args"),
              "device notification observe --device 00008150-2FD40ACFBA0FEEC6 --name com.vantorel.tolvane.hold "
              "--session-timeout 86400 --timeout 86460 --quiet\n");
    pid_t observer = std::stoi(readFile(pidFile));
    EXPECT_EQ(runAwaitable(holder->ended()), std::nullopt);
    // The observer's standard input is the null device, not our pipe.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(observer) + "/fd/0"), "/dev/null");

    // The watcher ends devicectl once our end of the pipe has gone.
    holder.reset();
    EXPECT_TRUE(waitUntil([&] { return !alive(observer); }, std::chrono::seconds(20)));
}

TEST(TunnelHolder, AnObserverDeafToInterruptsIsKilled) {
    tolvane::testing::OrphanKeeper orphans;
    TempDir dir;
    auto pidFile = dir / "pid";
    auto fake = writeScript(dir, "devicectl", "trap '' INT; echo $$ > " + pidFile.string() + "; while :; do sleep 0.05; done");
    auto holder = Holder::start(fake, DeviceIdentifier("00008150-2FD40ACFBA0FEEC6"));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(pidFile) && !readFile(pidFile).empty(); }));
    pid_t observer = std::stoi(readFile(pidFile));
    holder.reset();
    EXPECT_TRUE(waitUntil([&] { return !alive(observer); }, std::chrono::seconds(20)));
}

// Let go before its shell may have started devicectl, let alone the
// watcher: the shell ends only once devicectl has, and nothing that
// observes is left behind (an orphan of its would be ours to count).
TEST(TunnelHolder, AHolderLetGoAtOnceLeavesNoObserverBehind) {
    tolvane::testing::OrphanKeeper orphans;
    TempDir dir;
    auto pidFile = dir / "pid";
    auto fake = writeScript(dir, "devicectl", "echo $$ > " + pidFile.string() + "; while :; do sleep 0.05; done");
    auto holder = Holder::start(fake, DeviceIdentifier("00008150-2FD40ACFBA0FEEC6"));
    const pid_t shell = holder->pid();
    holder.reset();
    ASSERT_TRUE(waitUntil([&] { return !alive(shell); }, std::chrono::seconds(20)));
    EXPECT_EQ(tolvane::testing::OrphanKeeper::orphanedObservers(), 0);
    if (std::filesystem::exists(pidFile) && !readFile(pidFile).empty()) { EXPECT_FALSE(alive(std::stoi(readFile(pidFile)))); }
}

TEST(TunnelHolder, AnEndedHolderHandsBackItsStandardError) {
    MacStandIns mac;
    auto holder = Holder::start(mac.devicectl(), DeviceIdentifier("00008150-0000000000000000"));
    std::optional<std::string> text;
    ASSERT_TRUE(waitUntil([&] {
        text = runAwaitable(holder->ended());
        return text.has_value();
    }, std::chrono::seconds(20)));
    EXPECT_EQ(Quit::read(*text).reason, "The specified device was not found.") << *text;
    // Its exit is collected once.
    EXPECT_EQ(runAwaitable(holder->ended()), std::nullopt);
}

TEST(TunnelHolder, TheStandInObserverHoldsTheTunnelWhileItRuns) {
    MacStandIns mac;
    const std::string udid = "00008150-2FD40ACFBA0FEEC6";
    mac.device(udid, 1);
    EXPECT_FALSE(standin::mac::tunnelHeld(udid));
    auto holder = Holder::start(mac.devicectl(), DeviceIdentifier(udid));
    EXPECT_TRUE(waitUntil([&] { return standin::mac::tunnelHeld(udid); }, std::chrono::seconds(20)));
    // Interrupted by the watcher, the observer lets go of the tunnel itself
    // (its mark goes, which a killed one would leave behind).
    holder.reset();
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::is_empty(standin::mac::holdersFolder(udid)); },
                          std::chrono::seconds(20)));
}

TEST(TunnelHolder, ALinkIsLentByUdidOnlyWhileItLives) {
    tolvane::testing::OrphanKeeper orphans;
    TempDir dir;
    auto fake = writeScript(dir, "devicectl", "exec sleep 600");
    const std::string udid = "00008150-2FD40ACFBA0FEEC6";
    auto holder = Holder::start(fake, DeviceIdentifier(udid));
    const Ipv6Bytes host = *parseIpv6("fd00::2");
    const Ipv6Bytes device = *parseIpv6("fd00::1");
    quellink::rsd::RsdHandshake rsd;
    rsd.uuid = "RSD-UUID";
    {
        Link link(Link::CoreDevice{holder, host, device});
        share(DeviceIdentifier(udid), link, rsd);
        holder.reset();  // the link's reference alone keeps it

        auto lent = heldTunnel(DeviceIdentifier("00008150-2fd40acfba0feec6"));
        ASSERT_TRUE(lent);
        EXPECT_EQ(lent->second.uuid, "RSD-UUID");
        const auto& borrowed = std::get<Link::CoreDevice>(lent->first.variant());
        EXPECT_EQ(borrowed.holder, std::get<Link::CoreDevice>(link.variant()).holder);
        EXPECT_EQ(borrowed.host, host);
        EXPECT_EQ(borrowed.device, device);
    }
    // The session's link is gone: nothing is lent, and the entry goes.
    EXPECT_EQ(heldTunnel(DeviceIdentifier(udid)), std::nullopt);
    EXPECT_EQ(heldTunnel(DeviceIdentifier("00008150-0000000000000000")), std::nullopt);
}

}  // namespace
}  // namespace tolvane::bridge::coredevice
