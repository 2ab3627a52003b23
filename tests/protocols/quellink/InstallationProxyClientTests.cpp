#include <gtest/gtest.h>

#include "LockdownFrames.h"
#include "QuellinkFailure.h"
#include "RunAwaitable.h"
#include "ScriptedStream.h"
#include "protocols/quellink/InstallationProxyClient.h"

namespace tolvane::quellink {
namespace {

using ::tolvane::testing::lockdownFrame;
using ::tolvane::testing::lockdownRequests;
using ::tolvane::testing::runAwaitable;
using ::tolvane::testing::ScriptedStream;

struct Proxy {
    std::shared_ptr<ScriptedStream::Script> script;
    InstallationProxyClient client;

    explicit Proxy(const std::vector<PropertyList>& answers) : Proxy(ScriptedStream::make(), answers) {}

  private:
    Proxy(std::pair<OwnedStream, std::shared_ptr<ScriptedStream::Script>> made,
          const std::vector<PropertyList>& answers)
        : script(made.second), client(Quellink(std::move(made.first), "test")) {
        for (const auto& answer : answers) script->add(lockdownFrame(answer));
    }
};

PropertyList page(PropertyList::Array entries) {
    return PropertyList(PlistDictionary{{"Status", "BrowsingApplications"},
                                        {"CurrentList", PropertyList(std::move(entries))}});
}

const PropertyList complete(PlistDictionary{{"Status", "Complete"}});

TEST(InstallationProxyClient, BrowseGathersEveryPageUntilComplete) {
    const PropertyList a(PlistDictionary{{"CFBundleIdentifier", "com.a"}});
    const PropertyList b(PlistDictionary{{"CFBundleIdentifier", "com.b"}});
    Proxy proxy({page({a, b}), PropertyList(PlistDictionary{{"Status", "BrowsingApplications"}}), page({a}),
                 complete, page({b})});
    const PlistDictionary options{{"ApplicationType", "Any"}};
    EXPECT_EQ(runAwaitable(proxy.client.browse(options)), (std::vector<PropertyList>{a, b, a}));
    // What follows the answer that completes it is left unread.
    EXPECT_EQ(proxy.script->reads.size(), 1u);
    const auto sent = lockdownRequests(proxy.script->written);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (PlistDictionary{{"ClientOptions", PropertyList(options)}, {"Command", "Browse"}}));
}

TEST(InstallationProxyClient, BrowseFailsOnAnswersItCannotTake) {
    struct Case {
        const char* name;
        std::vector<PropertyList> answers;
        QuellinkError::Kind kind;
    };
    const Case cases[] = {
        {"the device's error",
         {PropertyList(PlistDictionary{{"Error", "InstallProhibited"}})},
         QuellinkError::Kind::UnknownErrorType},
        {"a list that is no array",
         {PropertyList(PlistDictionary{{"CurrentList", "apps"}})},
         QuellinkError::Kind::UnexpectedResponse},
        {"the stream ends before Complete", {page({PropertyList("x")})}, QuellinkError::Kind::Socket},
    };
    for (const Case& each : cases) {
        Proxy proxy(each.answers);
        EXPECT_EQ(::tolvane::testing::awaitQuellinkFailure(proxy.client.browse(PlistDictionary())).kind(),
                  each.kind)
            << each.name;
    }
}

}  // namespace
}  // namespace tolvane::quellink
