/*
 * Checks that an observer of the exchange folder reports the identifier a request or response file
 * is named for, both when the file is renamed into place and when that identifier is posted again.
 * Heard collects what an observer's handler receives, and the tests poll it with waitUntil because
 * hearing happens in the background. The main scenario runs once for each CLIWatching value; the
 * plain tests cover a post without a file behind it and a watched folder that is deleted and made
 * again.
 */
#include "cli/CLINotifications.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "cli/CLIChannel.h"
#include "cli/CLIResponse.h"
#include "TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::waitUntil;

const std::string firstID = "0A1B2C3D-0000-4000-8000-000000000001";
const std::string otherID = "0A1B2C3D-0000-4000-8000-000000000002";
const std::string bundle = "com.vantorel.tolvane";

// What one observer heard, in order.
struct Heard {
    // Guards ids, which the handler fills while the test's thread polls it.
    std::mutex mutex;
    std::vector<std::string> ids;

    CLINotificationObserver::Handler handler() {
        // The handler keeps a bare this, so a Heard has to outlive its observer. The tests declare
        // it first, since locals are destroyed in reverse order.
        return [this](const std::string& id) {
            std::lock_guard lock(mutex);
            ids.push_back(id);
        };
    }
    std::vector<std::string> snapshot() {
        // Hands out a copy, so a caller can loop over it while more identifiers arrive.
        std::lock_guard lock(mutex);
        return ids;
    }
    std::size_t count() { return snapshot().size(); }
};

class CLINotificationsBothWays : public ::testing::TestWithParam<CLIWatching> {};

TEST_P(CLINotificationsBothWays, AFileRenamedIntoPlaceOrPostedAgainIsHeardForItsIdentifier) {
    TempDir dir;
    CLIChannel::prepare(dir.path());
    Heard anyRequest, ownResponse, otherResponse;
    // Passing nullopt hears any identifier; the two response observers below share one name and
    // differ only in the identifier they ask for.
    auto requests = CLINotificationObserver::observe(dir.path(), CLIChannel::requestName(bundle), std::nullopt,
                                                     anyRequest.handler(), GetParam());
    auto mine = CLINotificationObserver::observe(dir.path(), CLIChannel::responseName(bundle), firstID,
                                                 ownResponse.handler(), GetParam());
    auto others = CLINotificationObserver::observe(dir.path(), CLIChannel::responseName(bundle), otherID,
                                                   otherResponse.handler(), GetParam());
    EXPECT_EQ(requests->usesEvents(), GetParam() == CLIWatching::automatic);

    CLIChannel::write(CLIResponse::failure(firstID, "m"), CLIChannel::requestURL(firstID, dir.path()));
    ASSERT_TRUE(waitUntil([&] { return anyRequest.count() >= 1; }));
    // One write may be heard more than once here, so the post is checked as a rise above this
    // count and not as a total of two.
    const std::size_t afterWrite = anyRequest.count();
    CLINotifications::post(dir.path(), CLIChannel::requestName(bundle), firstID);
    ASSERT_TRUE(waitUntil([&] { return anyRequest.count() > afterWrite; })) << "the post again went unheard";

    CLIChannel::write(CLIResponse::failure(firstID, "m"), CLIChannel::responseURL(firstID, dir.path()));
    ASSERT_TRUE(waitUntil([&] { return ownResponse.count() >= 1; }));

    // Files of no identifier, and temporary files, mean nothing.
    testing::writeFile(dir / "not-an-id.response.json", "{}");
    testing::writeFile(dir / ".0A1B2C3D-0000-4000-8000-000000000002.tmp", "{}");
    // A look every half second needs one more round to be sure it saw them.
    CLIChannel::write(CLIResponse::failure(otherID, "m"), CLIChannel::responseURL(otherID, dir.path()));
    ASSERT_TRUE(waitUntil([&] { return otherResponse.count() >= 1; }));

    // Repeats are accepted, foreign identifiers are not: an observer that ignored its filter would
    // hold the other one's identifier here.
    for (const auto& id : anyRequest.snapshot()) EXPECT_EQ(id, firstID);
    for (const auto& id : ownResponse.snapshot()) EXPECT_EQ(id, firstID);
    for (const auto& id : otherResponse.snapshot()) EXPECT_EQ(id, otherID);
}

INSTANTIATE_TEST_SUITE_P(Watching, CLINotificationsBothWays,
                         ::testing::Values(CLIWatching::automatic, CLIWatching::polling),
                         [](const auto& info) { return info.param == CLIWatching::automatic ? "Events" : "Looking"; });

TEST(CLINotifications, APostForAFileAlreadyTakenMakesNoFile) {
    TempDir dir;
    CLINotifications::post(dir.path(), CLIChannel::requestName(bundle), firstID);
    CLINotifications::post(dir.path(), "com.vantorel.tolvane.other", firstID);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CLINotifications, AnObserverOfAFolderThatGoesKeepsLookingAndHearsItsReturn) {
    TempDir dir;
    const fs::path folder = dir / "cli";
    CLIChannel::prepare(folder);
    Heard heard;
    auto observer = CLINotificationObserver::observe(folder, CLIChannel::responseName(bundle), firstID,
                                                     heard.handler());
    // The observer is already watching when its folder goes, so it hears the response below only
    // if it picks up the new folder at the old path.
    fs::remove_all(folder);
    CLIChannel::prepare(folder);
    CLIChannel::write(CLIResponse::failure(firstID, "m"), CLIChannel::responseURL(firstID, folder));
    EXPECT_TRUE(waitUntil([&] { return heard.count() >= 1; }));
}

}  // namespace
}  // namespace tolvane
