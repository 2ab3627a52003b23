#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>

#include "DtxPeer.h"
#include "QuellinkFailure.h"
#include "protocols/dtx/Instruments.h"
#include "protocols/dtx/KeyedArchive.h"

namespace tolvane::quellink::dtx {
namespace {

using testing::quellinkFailure;

// The device's answer to a call, on the call's channel and conversation.
Awaitable<void> answer(Device& device, const Message& call, std::optional<PropertyList> data) {
    co_await device.send(deviceMessage(call.messageHeader.channel, call.messageHeader.identifier,
                                       call.messageHeader.conversationIndex + 1, std::move(data)));
}

// Creates a service client while the device accepts its channel request,
// checking the service it names.
template <class Client>
Awaitable<std::optional<Client>> openService(RemoteServerClient& connection, Device& device) {
    using namespace asio::experimental::awaitable_operators;
    std::optional<Client> client;
    auto open = [&]() -> Awaitable<void> { client.emplace(co_await Client::create(connection)); };
    auto accept = [&]() -> Awaitable<void> {
        auto request = co_await device.receive();
        EXPECT_EQ(request.data, PropertyList("_requestChannelWithCode:identifier:"));
        if (request.aux && request.aux->values.size() == 2)
            EXPECT_EQ(request.aux->values[1], AuxValue::array(archive(PropertyList(Client::serviceName))));
        else
            ADD_FAILURE() << "channel request without its two arguments";
        co_await writeAll(*device.stream, Message::buildRawReply(0, request.messageHeader.identifier, 0, {}));
    };
    co_await (open() && accept());
    EXPECT_TRUE(client);
    co_return client;
}

using InstrumentsClients = DtxConnection;

PlistDictionary plainDictionary(std::initializer_list<PlistDictionary::Entry> entries) { return PlistDictionary(entries); }

TEST_F(InstrumentsClients, ListsRunningProcessesInTheDevicesOrder) {
    run([](RemoteServerClient& connection, Device& device) -> Awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto info = co_await openService<DeviceInfoClient>(connection, device);
        if (!info) co_return;

        PropertyList::Array reply{
            PropertyList("not a process"),
            PropertyList(plainDictionary({{"pid", PropertyList(312)}, {"name", PropertyList("SpringBoard")}})),
            PropertyList(plainDictionary({{"pid", PropertyList(-4)},
                               {"name", PropertyList(7)},
                               {"realAppName", PropertyList("/Applications/Maps.app")},
                               {"isApplication", PropertyList(true)},
                               {"startPageCount", PropertyList(std::numeric_limits<std::uint64_t>::max())}})),
            PropertyList(plainDictionary({{"pid", PropertyList("77")}, {"isApplication", PropertyList("yes")}})),
            // Only the low 32 bits of a wide pid are kept.
            PropertyList(plainDictionary({{"pid", PropertyList(std::uint64_t{0x1'0000'0005})}})),
        };
        std::vector<RunningProcess> processes;
        auto list = [&]() -> Awaitable<void> { processes = co_await info->runningProcesses(); };
        auto serve = [&]() -> Awaitable<void> {
            auto call = co_await device.receive();
            EXPECT_EQ(call.messageHeader.channel, info->channel().channelCode);
            EXPECT_TRUE(call.messageHeader.expectsReply);
            EXPECT_EQ(call.data, PropertyList("runningProcesses"));
            EXPECT_TRUE(!call.aux || call.aux->values.empty());
            co_await answer(device, call, PropertyList(reply));
        };
        co_await (list() && serve());
        std::vector<RunningProcess> expected{
            {312, "SpringBoard", "", false, 0},
            {0, "", "/Applications/Maps.app", true, std::numeric_limits<std::uint64_t>::max()},
            {0, "", "", false, 0},
            {5, "", "", false, 0},
        };
        EXPECT_EQ(processes, expected);
    });
}

TEST_F(InstrumentsClients, AProcessListOfTheWrongShapeOrARefusedChannelFails) {
    run([](RemoteServerClient& connection, Device& device) -> Awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto info = co_await openService<DeviceInfoClient>(connection, device);
        if (!info) co_return;

        struct Case {
            std::optional<PropertyList> reply;
            const char* text;
        };
        for (const auto& c : {Case{std::nullopt, "unexpected response from device: no data in reply"},
                              Case{PropertyList(plainDictionary({{"pid", PropertyList(1)}})),
                                   "unexpected response from device: expected array"}}) {
            std::optional<QuellinkError> failure;
            auto list = [&]() -> Awaitable<void> {
                try {
                    co_await info->runningProcesses();
                } catch (const QuellinkError& e) {
                    failure = e;
                }
            };
            auto serve = [&]() -> Awaitable<void> { co_await answer(device, co_await device.receive(), c.reply); };
            co_await (list() && serve());
            EXPECT_TRUE(failure) << c.text;
            if (failure) {
                EXPECT_EQ(failure->kind(), QuellinkError::Kind::UnexpectedResponse);
                EXPECT_STREQ(failure->what(), c.text);
            }
        }

        // A channel the device refuses fails the client's creation.
        std::optional<QuellinkError> refused;
        auto openControl = [&]() -> Awaitable<void> {
            try {
                co_await ProcessControlClient::create(connection);
            } catch (const QuellinkError& e) {
                refused = e;
            }
        };
        auto refuse = [&]() -> Awaitable<void> {
            auto request = co_await device.receive();
            co_await writeAll(*device.stream, Message::buildRawReply(0, request.messageHeader.identifier, 0,
                                                                      archive(PropertyList("no such service"))));
        };
        co_await (openControl() && refuse());
        EXPECT_TRUE(refused);
    });
}

TEST_F(InstrumentsClients, KillAppWritesTheArchivedPidAndDoesNotWait) {
    run([](RemoteServerClient& connection, Device& device) -> Awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto control = co_await openService<ProcessControlClient>(connection, device);
        if (!control) co_return;

        // Returns once written, though the device has not answered (and the
        // process need not exist).
        co_await control->killApp(99999);
        auto call = co_await device.receive();
        EXPECT_EQ(call.messageHeader.channel, control->channel().channelCode);
        EXPECT_FALSE(call.messageHeader.expectsReply);
        EXPECT_EQ(call.data, PropertyList("killPid:"));
        EXPECT_TRUE(call.aux);
        if (!call.aux) co_return;
        EXPECT_EQ(call.aux->values, std::vector<AuxValue>{AuxValue::array(archive(PropertyList(99999)))});
        if (call.aux->values.size() == 1) {
            EXPECT_EQ(unarchive(call.aux->values[0].bytes()), PropertyList(99999));
        }

        // A late answer waits in the channel's queue for whoever reads it.
        co_await answer(device, call, PropertyList("done"));
        auto queued = co_await connection.readMessage(control->channel().channelCode);
        EXPECT_EQ(queued.data, PropertyList("done"));
    });
}

TEST_F(InstrumentsClients, KillAppReportsAFailedWrite) {
    run([](RemoteServerClient& connection, Device& device) -> Awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto control = co_await openService<ProcessControlClient>(connection, device);
        if (!control) co_return;
        device.stream.reset();
        std::optional<QuellinkError> failure;
        // The first write after the peer closes may still be taken by the
        // kernel; one of a few must fail.
        for (int i = 0; i < 64 && !failure; ++i) {
            try {
                co_await control->killApp(1);
            } catch (const QuellinkError& e) {
                failure = e;
            }
        }
        EXPECT_TRUE(failure);
        if (failure) {
            EXPECT_EQ(failure->kind(), QuellinkError::Kind::Socket);
        }
    });
}

TEST(InstrumentsDecoders, ParseU64ValueTakesIntegersAndPlainDecimalText) {
    struct Case {
        PropertyList value;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {PropertyList("+42"), 42},
        {PropertyList("0"), 0},
        {PropertyList("18446744073709551615"), std::numeric_limits<std::uint64_t>::max()},
        {PropertyList("18446744073709551616"), std::nullopt},
        {PropertyList("-1"), std::nullopt},
        {PropertyList("+"), std::nullopt},
        {PropertyList(""), std::nullopt},
        {PropertyList("4 2"), std::nullopt},
        {PropertyList("42x"), std::nullopt},
        {PropertyList("++1"), std::nullopt},
        {PropertyList(7), 7},
        {PropertyList(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max()},
        {PropertyList(-1), std::nullopt},
        {PropertyList(true), std::nullopt},
        {PropertyList(4.0), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseU64Value(c.value), c.expected);
}

TEST(InstrumentsDecoders, ExtractNsErrorMessagePrefersTheUnderlyingError) {
    auto entry = [](const char* key, PropertyList value) {
        return PropertyList(plainDictionary({{"key", PropertyList(key)}, {"value", std::move(value)}}));
    };
    auto failed = plainDictionary({{"NSLocalizedDescription", PropertyList("Failed")},
                        {"NSUserInfo", PropertyList(PropertyList::Array{
                                           PropertyList("junk"), entry("NSLocalizedFailureReason", PropertyList("Busy")),
                                           entry("NSLocalizedDescription", PropertyList("Ignored"))})}});
    EXPECT_EQ(extractNsErrorMessage(PropertyList(failed)), "Failed: Busy");

    auto withInner = failed;
    withInner.find("NSUserInfo")->array()->push_back(
        entry("NSUnderlyingError", PropertyList(plainDictionary({{"NSLocalizedDescription", PropertyList("Inner")}}))));
    EXPECT_EQ(extractNsErrorMessage(PropertyList(withInner)), "Inner");

    // An underlying error without a message lets the outer one stand.
    auto emptyInner = failed;
    emptyInner.find("NSUserInfo")->array()->push_back(entry("NSUnderlyingError", PropertyList(plainDictionary({}))));
    EXPECT_EQ(extractNsErrorMessage(PropertyList(emptyInner)), "Failed: Busy");

    // Description and reason found only in the user info.
    auto fromInfo = plainDictionary({{"NSUserInfo", PropertyList(PropertyList::Array{
                                             entry("NSLocalizedFailureReason", PropertyList("Locked"))})}});
    EXPECT_EQ(extractNsErrorMessage(PropertyList(fromInfo)), "Locked");

    EXPECT_EQ(extractNsErrorMessage(PropertyList(plainDictionary({{"NSLocalizedFailureReason", PropertyList("Busy")}}))),
              std::nullopt);
    EXPECT_EQ(extractNsErrorMessage(PropertyList(plainDictionary({{"NSLocalizedDescription", PropertyList("Only")}}))), "Only");
    EXPECT_EQ(extractNsErrorMessage(PropertyList(plainDictionary({{"NSUserInfo", PropertyList(PropertyList::Array{})}}))),
              std::nullopt);
    EXPECT_EQ(extractNsErrorMessage(PropertyList("Failed")), std::nullopt);
}

// A keyed archive built by hand, so that keys can be numbers.
std::vector<std::uint8_t> handArchive(PropertyList::Array objects, std::uint64_t root = 1) {
    PlistDictionary top;
    top.set("$version", PropertyList(100000));
    top.set("$archiver", PropertyList("NSKeyedArchiver"));
    top.set("$top", PropertyList(plainDictionary({{"root", PropertyList(PlistUid{root})}})));
    top.set("$objects", PropertyList(std::move(objects)));
    return PropertyList(std::move(top)).binary();
}

PropertyList archivedClass(const char* name) {
    return PropertyList(plainDictionary({{"$classname", PropertyList(name)},
                              {"$classes", PropertyList(PropertyList::Array{PropertyList(name)})}}));
}

PropertyList archivedDictionary(std::vector<std::uint64_t> keys, std::vector<std::uint64_t> values,
                                std::uint64_t classRef) {
    PropertyList::Array k, v;
    for (auto i : keys) k.emplace_back(PlistUid{i});
    for (auto i : values) v.emplace_back(PlistUid{i});
    return PropertyList(plainDictionary({{"NS.keys", PropertyList(std::move(k))},
                              {"NS.objects", PropertyList(std::move(v))},
                              {"$class", PropertyList(PlistUid{classRef})}}));
}

PropertyList energyRecord(std::initializer_list<PlistDictionary::Entry> entries) {
    return PropertyList(plainDictionary(entries));
}

TEST(InstrumentsDecoders, EnergySamplesComeFromAnArchivedDictionaryKeyedByPid) {
    // 1: the root dictionary {101: 4, 202: 5, "x": 6, 303: 7}
    PropertyList::Array objects{
        PropertyList("$null"),
        archivedDictionary({2, 3, 9, 10}, {4, 5, 6, 7}, 8),
        PropertyList(101),
        PropertyList(202),
        energyRecord({{"energy.cost", PropertyList(3)},
                     {"energy.cpu.cost", PropertyList(1.5)},
                     {"energy.gpu.cost", PropertyList("2")},
                     {"kIDEGaugeSecondsSinceInitialQueryKey", PropertyList(12.9)}}),
        energyRecord({{"energy.networking.cost", PropertyList(0.25)},
                     {"energy.display.cost", PropertyList(-2)},
                     {"energy.location.cost", PropertyList(std::numeric_limits<std::uint64_t>::max())},
                     {"energy.appstate.cost", PropertyList(8.0)},
                     {"kIDEGaugeSecondsSinceInitialQueryKey", PropertyList(1e300)}}),
        energyRecord({{"kIDEGaugeSecondsSinceInitialQueryKey", PropertyList(std::nan(""))}}),
        PropertyList("not an entry"),
        archivedClass("NSMutableDictionary"),
        PropertyList("x"),
        PropertyList(303),
    };
    auto samples = EnergySample::fromBytes(handArchive(objects));
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0], (EnergySample{101, 12, 3.0, 1.5, 0.0, 0, 0, 0, 0}));
    EXPECT_EQ(samples[1], (EnergySample{202, std::numeric_limits<std::int64_t>::max(), 0, 0, 0, 0.25, -2.0, 0.0, 8.0}));
    // A key that is no number gives pid 0.
    EXPECT_EQ(samples[2], (EnergySample{0, 0, 0, 0, 0, 0, 0, 0, 0}));

    objects[4] = energyRecord({{"kIDEGaugeSecondsSinceInitialQueryKey", PropertyList(-1e300)}});
    EXPECT_EQ(EnergySample::fromBytes(handArchive(objects))[0].secondsSinceInitialQuery,
              std::numeric_limits<std::int64_t>::min());

    // The root must be a dictionary.
    auto notADict = quellinkFailure([] {
        EnergySample::fromBytes(handArchive({PropertyList("$null"), PropertyList("hello")}));
    });
    EXPECT_STREQ(notADict.what(), "unexpected response from device: energy response is not a dict");
}

TEST(InstrumentsDecoders, ArchivedCollectionsBecomePlainValues) {
    PropertyList::Array objects{
        PropertyList("$null"),                                       // 0
        archivedDictionary({2, 3, 4, 5, 2}, {6, 7, 8, 0, 9}, 10),    // 1: a repeated key keeps its place
        PropertyList(3.0),                                           // 2
        PropertyList(-7),                                            // 3
        PropertyList(0.1),                                           // 4
        PropertyList("name"),                                        // 5
        PropertyList(PlistUid{11}),                                       // 6: a chain of references
        PropertyList(plainDictionary({{"NS.objects", PropertyList(PropertyList::Array{PropertyList(PlistUid{5}), PropertyList(1),
                                                                           PropertyList(PlistUid{3})})},
                           {"$class", PropertyList(PlistUid{12})}})),     // 7: a set
        PropertyList(plainDictionary({{"$class", PropertyList(PlistUid{13})}, {"NS.time", PropertyList(1.0)}})),  // 8: another class
        PropertyList("later"),                                       // 9
        archivedClass("NSDictionary"),                                  // 10
        PropertyList(PlistUid{14}),                                       // 11
        archivedClass("NSMutableSet"),                                  // 12
        archivedClass("NSDate"),                                        // 13
        PropertyList(plainDictionary({{"$class", PropertyList(PlistUid{15})}})),     // 14: an array without its objects
        archivedClass("NSArray"),                                       // 15
    };
    auto decoded = decodeNkaIntKeys(handArchive(objects));
    PlistDictionary expected;
    expected.set("3", PropertyList("later"));
    expected.set("-7", PropertyList(PropertyList::Array{PropertyList("name"), PropertyList(-7)}));
    expected.set("0.1", objects[8]);
    expected.set("name", PropertyList(PlistDictionary()));
    EXPECT_EQ(decoded, PropertyList(expected));
    ASSERT_TRUE(decoded.dictionary());
    EXPECT_EQ(decoded.dictionary()->entries().front().first, "3");

    EXPECT_EQ(decodeNkaObject(objects, 6), PropertyList(PropertyList::Array{}));
    EXPECT_EQ(decodeNkaObject(objects, 0), PropertyList(PlistDictionary()));
    // A dictionary without a class is returned as it stands.
    PropertyList::Array plain{PropertyList(plainDictionary({{"a", PropertyList(PlistUid{0})}}))};
    EXPECT_EQ(decodeNkaObject(plain, 0), plain[0]);
    // An archived dictionary with only one of its arrays is empty.
    PropertyList::Array halfDictionary{
        PropertyList(plainDictionary({{"NS.keys", PropertyList(PropertyList::Array{})}, {"$class", PropertyList(PlistUid{1})}})),
        archivedClass("NSDictionary")};
    EXPECT_EQ(decodeNkaObject(halfDictionary, 0), PropertyList(PlistDictionary()));

    // An archive may also come as XML.
    auto xml = PropertyList::read(handArchive(objects)).xml();
    EXPECT_EQ(decodeNkaIntKeys(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size())),
              decoded);
}

TEST(InstrumentsDecoders, RealKeysTakeTheirShortestDecimalForm) {
    for (auto [real, text] : {std::pair{3.0, "3"}, {2.5, "2.5"}, {-0.125, "-0.125"}, {1e21, "1000000000000000000000"},
                              {0.1, "0.1"}, {123456.789, "123456.789"}}) {
        PropertyList::Array objects{archivedDictionary({1}, {1}, 2), PropertyList(real), archivedClass("NSDictionary")};
        auto decoded = decodeNkaObject(objects, 0);
        ASSERT_TRUE(decoded.dictionary());
        ASSERT_EQ(decoded.dictionary()->size(), 1u);
        EXPECT_EQ(decoded.dictionary()->entries().front().first, text);
    }
}

TEST(InstrumentsDecoders, MalformedArchivesFailWithTheirReason) {
    auto binaryOf = [](PropertyList value) { return value.binary(); };
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    const Case cases[] = {
        {binaryOf(PropertyList(PropertyList::Array{})), "NSKeyedArchive root is not a dict"},
        {binaryOf(PropertyList(plainDictionary({{"$top", PropertyList(plainDictionary({{"root", PropertyList(PlistUid{0})}}))}}))),
         "missing $objects"},
        {binaryOf(PropertyList(plainDictionary({{"$objects", PropertyList(PropertyList::Array{})}}))), "missing $top"},
        {binaryOf(PropertyList(plainDictionary({{"$objects", PropertyList(PropertyList::Array{})},
                                  {"$top", PropertyList(plainDictionary({{"root", PropertyList(0)}}))}}))),
         "missing $top.root UID"},
        {handArchive({PropertyList("$null"), PropertyList(PlistUid{2})}), "UID index 2 out of bounds"},
        {handArchive({PropertyList("$null")}, 1), "UID index 1 out of bounds"},
        {handArchive({PropertyList("$null"), archivedDictionary({0}, {7}, 2), archivedClass("NSDictionary")}),
         "UID index 7 out of bounds"},
    };
    for (const auto& c : cases) {
        auto failure = quellinkFailure([&] { decodeNkaIntKeys(c.bytes); });
        EXPECT_EQ(failure.kind(), QuellinkError::Kind::UnexpectedResponse);
        EXPECT_EQ(std::string(failure.what()), std::string("unexpected response from device: ") + c.text);
    }
    std::string garbage = "not a property list";
    auto unreadable = quellinkFailure([&] {
        decodeNkaIntKeys(std::span(reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size()));
    });
    EXPECT_EQ(std::string(unreadable.what()).rfind("unexpected response from device: plist parse error: ", 0), 0u)
        << unreadable.what();
}

TEST(InstrumentsDecoders, LoopingAndExplodingGraphsAreRefused) {
    // A reference that refers to itself.
    PropertyList::Array selfLoop{PropertyList(PlistUid{1}), PropertyList(PlistUid{0})};
    auto loop = quellinkFailure([&] { decodeNkaObject(selfLoop, 0); });
    EXPECT_EQ(loop.kind(), QuellinkError::Kind::UnexpectedResponse);

    // An array that contains itself.
    PropertyList::Array cycle{
        PropertyList(plainDictionary({{"NS.objects", PropertyList(PropertyList::Array{PropertyList(PlistUid{0})})},
                           {"$class", PropertyList(PlistUid{1})}})),
        archivedClass("NSArray")};
    auto nested = quellinkFailure([&] { decodeNkaObject(cycle, 0); });
    EXPECT_STREQ(nested.what(), "unexpected response from device: keyed archive nests too deeply");

    // Forty arrays, each holding the next twice: tiny to send, 2^40 objects to rebuild.
    PropertyList::Array doubling;
    const std::uint64_t levels = 40;
    for (std::uint64_t i = 0; i < levels; ++i)
        doubling.push_back(PropertyList(
            plainDictionary({{"NS.objects", PropertyList(PropertyList::Array{PropertyList(PlistUid{i + 1}), PropertyList(PlistUid{i + 1})})},
                  {"$class", PropertyList(PlistUid{levels + 1})}})));
    doubling.push_back(PropertyList("leaf"));
    doubling.push_back(archivedClass("NSArray"));
    auto exploding = quellinkFailure([&] { decodeNkaObject(doubling, 0); });
    EXPECT_STREQ(exploding.what(), "unexpected response from device: keyed archive expands beyond 262144 objects");
}

}  // namespace
}  // namespace tolvane::quellink::dtx
