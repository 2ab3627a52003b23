#include "cli/HeadlessCommand.h"

#include "cli/CLIFailure.h"
#include "cli/TargetApp.h"

#include "HeldPort.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using Arguments = std::vector<std::string>;

Headless options(std::optional<long long> port, std::optional<std::string> allow = std::nullopt, bool json = false,
                 bool verbose = false) {
    Headless headless;
    headless.port = port;
    headless.allow = std::move(allow);
    headless.json = json;
    headless.verbose = verbose;
    return headless;
}

TEST(HeadlessOptionsPassedOn, InTheAppsOrder) {
    // Ports the system hands out, though nothing listens here: the numbers
    // are only passed on.
    const testing::HeldPort first, second;
    const auto one = std::to_string(first.port()), other = std::to_string(second.port());
    const struct {
        Headless options;
        Arguments arguments;
    } cases[] = {
        {options(std::nullopt), {"--headless"}},
        {options(first.port()), {"--headless", "--port", one}},
        {options(std::nullopt, ""), {"--headless", "--allow", ""}},
        {options(second.port(), "install_app,open_url", true, true),
         {"--headless", "--port", other, "--allow", "install_app,open_url", "--json", "--verbose"}},
        {options(std::nullopt, std::nullopt, false, true), {"--headless", "--verbose"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.options.appArguments(), c.arguments);
}

TEST(HeadlessOptionsPassedOn, PortsOutsideTheUserRangeAreRefused) {
    for (long long port : {1024, 47823, 65535}) EXPECT_NO_THROW(options(port).validate()) << port;
    for (long long port : {1023, 65536, 0, -1, 80}) {
        try {
            options(port).validate();
            ADD_FAILURE() << "accepted " << port;
        } catch (const ValidationError& error) {
            EXPECT_EQ(error.message, "--port must be from 1024 to 65535.");
        }
    }
    EXPECT_NO_THROW(options(std::nullopt).validate());
}

TEST(HeadlessOptionsPassedOn, TheAppLearnsItsParent) {
    const auto environment = Headless::appEnvironment({{"PATH", "/bin"}, {"TOLVANE_HEADLESS_PARENT", "1"}}, 4242);
    EXPECT_EQ(environment, (std::map<std::string, std::string>{{"PATH", "/bin"}, {"TOLVANE_HEADLESS_PARENT", "4242"}}));
}

TEST(HeadlessOptionsPassedOn, OnlyAnExecutableFileIsStarted) {
    testing::TempDir dir;
    testing::writeFile(dir / "plain", "not a program");
    std::filesystem::create_directories(dir / "folder");
    std::filesystem::permissions(dir / "folder", std::filesystem::perms::owner_all);
    std::filesystem::copy_file(testing::binPath("headless_child"), dir / "program");
    const struct {
        std::filesystem::path executable;
        bool started;
    } cases[] = {{dir / "program", true}, {dir / "plain", false}, {dir / "folder", false}, {dir / "missing", false},
                 {"", false}};
    for (const auto& c : cases) {
        TargetApp target;
        target.url = dir.path();
        target.executable = c.executable;
        EXPECT_EQ(Headless::executable(target).has_value(), c.started) << c.executable;
    }
}

}  // namespace
}  // namespace tolvane
