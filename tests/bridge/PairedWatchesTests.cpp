#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "FakeUsbmuxd.h"
#include "PairedWatches.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "devices/PairedWatch.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"
#include "tolvane_bridge.h"

namespace tolvane::bridge {
namespace {

using Json = nlohmann::json;
using quellink::QuellinkError;
using tolvane::testing::ScopedEnv;
using tolvane::testing::VirtualIPhone;

// Copies the answer before freeing it, since the text belongs to the bridge's allocator. A
// std::string can't be built from null, so this counts on an answer even when the call fails, as
// an error object.
std::string pairedWatches(const std::string& udid) {
    char* text = tb_paired_watches(udid.c_str());
    std::string copy = text;
    tb_string_free(text);
    return copy;
}

// A missing PairedDevicesArray means an iPhone without watches, so it gives an empty list. Another
// unexpected response, of the same kind but with a different message, stays an error, so the
// message decides and not the kind alone.
TEST(PairedWatches, TheRegistryOutcomeIsJudgedByWhatFailed) {
    using Outcome = std::variant<std::exception_ptr, std::vector<std::string>>;
    using Judged = std::variant<std::string, std::vector<std::string>>;
    // Taking the error by value with its own type lets make_exception_ptr keep that type for
    // whoever rethrows it.
    auto failed = [](auto error) { return Outcome(std::make_exception_ptr(error)); };
    EXPECT_EQ(watches::registry(Outcome(std::vector<std::string>{"W1", "W2"})), Judged(std::vector<std::string>{"W1", "W2"}));
    EXPECT_EQ(watches::registry(failed(QuellinkError::unexpectedResponse(
                  "missing PairedDevicesArray in device registry response"))),
              Judged(std::vector<std::string>{}));
    EXPECT_EQ(watches::registry(failed(QuellinkError::unexpectedResponse("missing Value in GetValue response"))),
              Judged(std::string(R"(companion registry: UnexpectedResponse("missing Value in GetValue response"))")));
    EXPECT_EQ(watches::registry(failed(QuellinkError(QuellinkError::Kind::MalformedCommand))),
              Judged(std::string("companion registry: MalformedCommand")));
    EXPECT_EQ(watches::registry(
                  failed(QuellinkError::socket(quellink::IoError(quellink::IoError::Kind::UnexpectedEof)))),
              Judged(std::string("companion registry: Socket(Kind(UnexpectedEof))")));
}

// An iPhone that never answers holds the call for its 8 seconds; nothing
// gathered by then survives.
TEST(PairedWatches, AnIPhoneThatDoesNotAnswerTimesOut) {
    tolvane::testing::FakeUsbmuxd usbmuxd;
    usbmuxd.attach(tolvane::testing::samplePhone);
    // The phone is still listed as attached, so the call gets past finding it and then waits on
    // the connection.
    usbmuxd.stayQuiet("Connect");
    ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.socketPath());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pairedWatches(tolvane::testing::labPhoneUdid), R"({"error":"timed out"})");
    // Only the lower bound is checked, so a slow machine can't fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

// Gives each test a fresh phone, so a lock or a watch list set by one test doesn't reach the next.
// The address is declared after the phone and so is restored before the phone goes.
class PairedWatchesOnVirtualIPhone : public ::testing::Test {
protected:
    void SetUp() override {
        phone_ = std::make_unique<VirtualIPhone>();
        address_ = std::make_unique<ScopedEnv>("USBMUXD_SOCKET_ADDRESS", phone_->socketPath());
    }
    void pair(const std::string& watches) { tolvane::testing::writeFile(phone_->home() / "paired-watches.json", watches); }

    std::unique_ptr<VirtualIPhone> phone_;
    std::unique_ptr<ScopedEnv> address_;
};

TEST_F(PairedWatchesOnVirtualIPhone, AnIPhoneWithoutWatchesListsNone) {
    EXPECT_EQ(pairedWatches(phone_->udid()), R"({"watches":[]})");
    // An unknown UDID is an error, not an empty list, so a caller can tell "no watches" from "no
    // iPhone".
    EXPECT_EQ(pairedWatches("00008030-NOT-THERE"), R"({"error":"the iPhone isn't connected"})");
    // A locked iPhone starts no service.
    ASSERT_EQ(phone_->control("lock"), "ok");
    // The raw string needs its own delimiter because the text itself holds a parenthesis followed
    // by a quote.
    EXPECT_EQ(pairedWatches(phone_->udid()), R"j({"error":"companion proxy: UnknownErrorType(\"PasswordProtected\")"})j");
}

// Each field takes the first of its registry keys that holds a non-empty
// text; elements of the list that are no text are skipped.
TEST_F(PairedWatchesOnVirtualIPhone, ListsEachWatchWithWhatItsRegistryHolds) {
    // W1 has both keys of each pair, so DeviceName and ProductVersion win. W2's empty DeviceName
    // gives way to Name, its numeric ProductType is dropped, and SystemVersion fills in for the
    // absent ProductVersion. The bare string "W3" is a watch with a UDID alone, while 5 is
    // skipped.
    pair(R"([
        {"udid": "W1", "registry": {"DeviceName": "Ann's Watch", "Name": "Ann", "ProductType": "Watch7,5",
                                    "ProductVersion": "11.0", "SystemVersion": "10.0"}},
        5,
        {"udid": "W2", "registry": {"DeviceName": "", "Name": "Bob's", "ProductType": 7, "SystemVersion": "10.6"}},
        "W3"
    ])");
    EXPECT_EQ(pairedWatches(phone_->udid()),
              R"({"watches":[{"name":"Ann's Watch","os_version":"11.0","product_type":"Watch7,5","udid":"W1"},)"
              R"({"name":"Bob's","os_version":"10.6","udid":"W2"},{"udid":"W3"}]})");

    // The framework's source asks the same call.
    auto listed = BridgePairedWatchSource().watches(phone_->udid());
    // Stops the test here on a wrong count, since the lines below index the list.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], (PairedWatch{DeviceIdentifier("W1"), "Ann's Watch", "Watch7,5", "11.0"}));
    // A field left out of the JSON comes back as nullopt, not as an empty text.
    EXPECT_EQ(listed[1], (PairedWatch{DeviceIdentifier("W2"), "Bob's", std::nullopt, "10.6"}));
    EXPECT_EQ(listed[2], (PairedWatch{DeviceIdentifier("W3"), std::nullopt, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace tolvane::bridge
