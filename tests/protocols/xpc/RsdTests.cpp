/*
 * Checks how the RSD handshake turns a device's message into a table of services, what the client
 * sends in return, and how a service client is connected from that table. The parsing tests feed
 * hand-built messages straight to fromDeviceMessage. Others run the whole exchange over a socket
 * pair, with the virtual iPhone serving on its own thread; what that thread records may be read
 * once it has been joined. The last test looks services up by name, asks a provider for a stream
 * to their port and hands that stream to the client type.
 */
#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "HeldPort.h"
#include "appledevice/RsdService.h"
#include "RunAwaitable.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/RsdHandshake.h"
#include "protocols/xpc/XPCObject.h"
#include "Deadlines.h"

namespace tolvane::quellink::rsd {
namespace {

using testing::runAwaitable;

// A message that parses without failure, so that a test can spoil one part and know that the
// failure comes from it.
PlistDictionary deviceMessage(PlistDictionary services) {
    return PlistDictionary{
        {"MessageType", "Handshake"},
        {"MessagingProtocolVersion", 7},
        {"Properties", PlistDictionary{{"ProductType", "iPhone18,3"}, {"Nested", PlistDictionary{{"A", 1}}}}},
        {"Services", std::move(services)},
        {"UUID", "8A4C7D2E-0000-4000-8000-00000000ABCD"},
    };
}

// The port is a PropertyList so that tests can pass values of the wrong type. Without properties
// the key is left out altogether, which reads differently from a dictionary with odd contents.
PlistDictionary service(PropertyList port, std::optional<PlistDictionary> properties = std::nullopt) {
    PlistDictionary entry{{"Entitlement", "com.apple.example"}, {"Port", std::move(port)}};
    if (properties) entry.set("Properties", std::move(*properties));
    return entry;
}

// Gives the what() text, with its readable prefix, where the connect test below compares
// debugText(). Exceptions of other types pass through.
std::string failureOf(const PropertyList& message) {
    try {
        RsdHandshake::fromDeviceMessage(message);
    } catch (const QuellinkError& error) {
        return error.what();
    }
    return "no failure";
}

TEST(RsdHandshake, ReadsPortsAsUnsigned16BitDecimalText) {
    struct Case {
        PropertyList port;
        std::optional<std::uint16_t> expected;
    };
    // An empty expectation means that the entry is dropped. One leading plus and leading zeros are
    // accepted, and 65535 is the largest value that fits. Spaces, a second sign or trailing
    // letters spoil the whole text, and the integer 443 is refused because it isn't text.
    const Case cases[] = {
        {"+443", 443},  {"00443", 443},      {"65535", 65535}, {"0", 0},
        {"65536", {}},  {"-1", {}},          {"+", {}},        {"4 43", {}},
        {"12a", {}},    {"", {}},            {"++1", {}},      {" 1", {}},
        {"99999999999999999999", {}},        {443, {}},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps one case's warning from counting in the next.
        log::LogCapture log;
        auto handshake = RsdHandshake::fromDeviceMessage(deviceMessage({{"svc", service(c.port)}}));
        EXPECT_EQ(log.texts(log::Level::warning),
                  c.expected ? std::vector<std::string>{} : std::vector<std::string>{"Service did not contain port string"});
        auto found = handshake.services.find("svc");
        if (c.expected) {
            ASSERT_NE(found, handshake.services.end());
            EXPECT_EQ(found->second.port, *c.expected);
        } else {
            // A bad port costs the device that one service; the handshake itself still succeeds.
            EXPECT_EQ(found, handshake.services.end());
        }
    }
}

TEST(RsdHandshake, ReadsEachServicesPropertiesAndLeavesOutMalformedEntries) {
    log::LogCapture log;
    auto handshake = RsdHandshake::fromDeviceMessage(deviceMessage({
        {"bare", service("1")},
        {"full", service("2", PlistDictionary{{"UsesRemoteXPC", true},
                                              {"Features", PropertyList::Array{"a", 1, "b"}},
                                              {"ServiceVersion", 3}})},
        {"odd", service("3", PlistDictionary{{"UsesRemoteXPC", "yes"},
                                             {"Features", PropertyList::Array{2}},
                                             {"ServiceVersion", "3"}})},
        {"huge", service("4", PlistDictionary{{"ServiceVersion", PlistInteger::fromUnsigned(1ull << 63)}})},
        {"notADictionary", "x"},
        {"noEntitlement", PlistDictionary{{"Port", "5"}}},
        {"numericEntitlement", PlistDictionary{{"Entitlement", 5}, {"Port", "5"}}},
    }));
    // Seven entries went in. The three without a dictionary or a textual entitlement are left out,
    // each with a warning.
    ASSERT_EQ(handshake.services.size(), 4u);
    EXPECT_EQ(log.texts(log::Level::warning),
              (std::vector<std::string>{"Service is not a dictionary!", "Service did not contain entitlement string",
                                        "Service did not contain entitlement string"}));
    // Without a Properties dictionary the features are nullopt, which is distinct from an empty
    // list.
    EXPECT_EQ(handshake.services.at("bare"), (RsdService{"com.apple.example", 1, false, std::nullopt, std::nullopt}));
    // The integer among the features is skipped and the strings around it keep their order.
    EXPECT_EQ(handshake.services.at("full"),
              (RsdService{"com.apple.example", 2, true, std::vector<std::string>{"a", "b"}, 3}));
    // Properties of the wrong type don't cost the service its entry: "yes" reads as false and the
    // textual version as none. The features were an array without a single string, so they become
    // an empty list and not nullopt.
    EXPECT_EQ(handshake.services.at("odd"),
              (RsdService{"com.apple.example", 3, false, std::vector<std::string>{}, std::nullopt}));
    // 2^63 is one more than a signed 64-bit integer can hold, so the version is dropped while the
    // entry stays.
    EXPECT_EQ(handshake.services.at("huge").serviceVersion, std::nullopt);

    EXPECT_EQ(handshake.protocolVersion, 7);
    EXPECT_EQ(handshake.uuid, "8A4C7D2E-0000-4000-8000-00000000ABCD");
    ASSERT_EQ(handshake.properties.size(), 2u);
    EXPECT_EQ(handshake.properties.at("Nested"), PropertyList(PlistDictionary{{"A", 1}}));

    // A copy owns everything it holds.
    auto copy = std::make_unique<RsdHandshake>(handshake);
    handshake.services.clear();
    handshake.properties.clear();
    EXPECT_EQ(copy->services.at("full").features, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(copy->properties.at("ProductType"), PropertyList("iPhone18,3"));
}

TEST(RsdHandshake, ChecksTheTopLevelInItsOrder) {
    // Taking out two keys at once shows which is checked first, since the failure names just one
    // of them.
    auto without = [](std::initializer_list<const char*> keys, PlistDictionary message = deviceMessage({})) {
        for (auto key : keys) message.erase(key);
        return PropertyList(message);
    };
    auto with = [](const char* key, PropertyList value) {
        auto message = deviceMessage({});
        message.set(key, std::move(value));
        return PropertyList(message);
    };
    struct Case {
        PropertyList message;
        const char* failure;
    };
    // Services is reported before UUID, and UUID before Properties. A key that is present with the
    // wrong type counts as missing, and so does a protocol version of 2^64 - 1, which is too large
    // for a signed integer.
    const Case cases[] = {
        {PropertyList::Array{}, "unexpected response from device: missing Services dictionary in RSD handshake"},
        {without({"Services", "UUID"}), "unexpected response from device: missing Services dictionary in RSD handshake"},
        {with("Services", PropertyList::Array{}),
         "unexpected response from device: missing Services dictionary in RSD handshake"},
        {with("MessagingProtocolVersion", "7"),
         "unexpected response from device: missing MessagingProtocolVersion in RSD handshake"},
        {with("MessagingProtocolVersion", PlistInteger::fromUnsigned(~0ull)),
         "unexpected response from device: missing MessagingProtocolVersion in RSD handshake"},
        {without({"UUID", "Properties"}), "unexpected response from device: missing UUID in RSD handshake"},
        {with("UUID", PropertyList::Data{1}), "unexpected response from device: missing UUID in RSD handshake"},
        {without({"Properties"}), "unexpected response from device: missing Properties dictionary in RSD handshake"},
        // Any message type, and keys nobody reads, are fine.
        {with("MessageType", "Whatever"), "no failure"},
        {without({"MessageType"}, [] { auto m = deviceMessage({}); m.set("Extra", 1); return m; }()), "no failure"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.message), c.failure);
}

TEST(RsdHandshake, TheClientHandshakeMessage) {
    const auto first = RsdHandshake::clientHandshake();
    const auto* message = first.dictionary();
    ASSERT_TRUE(message);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *message) keys.push_back(key);
    // The dictionary keeps the order in which its keys were set, so this pins the order of the
    // message as well as its contents.
    EXPECT_EQ(keys, (std::vector<std::string>{"MessageType", "MessagingProtocolVersion", "UUID", "Properties",
                                              "Services"}));
    EXPECT_EQ(*message->find("MessageType")->string(), "Handshake");
    EXPECT_EQ(*message->find("MessagingProtocolVersion")->uint64(), 7u);
    const auto* properties = message->find("Properties")->dictionary();
    ASSERT_TRUE(properties);
    ASSERT_EQ(properties->size(), 2u);
    EXPECT_EQ(properties->entries()[0].first, "RemoteXPCVersionFlags");
    // This is 2^56 + 6. A double can't hold it exactly, so the number has to stay an integer all
    // the way.
    EXPECT_EQ(*properties->entries()[0].second.uint64(), 72057594037927942u);
    EXPECT_EQ(properties->entries()[1].first, "SensitivePropertiesVisible");
    EXPECT_EQ(*properties->entries()[1].second.boolean(), true);
    EXPECT_TRUE(message->find("Services")->dictionary()->empty());
    const auto* uuid = message->find("UUID")->uuid();
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->bytes()[6] >> 4, 4) << "version 4";
    // A second call makes a new UUID, so the message can't be built once and reused.
    EXPECT_NE(*uuid, *RsdHandshake::clientHandshake().dictionary()->find("UUID")->uuid());
}

// The serial number is left unset on purpose of the table test, which expects no such property.
// That test also expects a product type and an OS version, which aren't set here either.
appledevice::DeviceIdentity testIdentity() {
    appledevice::DeviceIdentity identity;
    identity.udid = "00008150-000A1B2C3D4E5F60";
    identity.name = "Test Phone";
    identity.buildVersion = "24A100";
    identity.uniqueChipID = 0x1122334455;
    return identity;
}

// The virtual iPhone's RSD service on one end of a socket pair, served by
// nghttp2 on a thread of its own until the host hangs up.
struct DeviceRsd {
    // Declared before the connection, so it is destroyed after the connection that uses its
    // handler.
    appledevice::RsdService service{testIdentity()};
    int hostEnd = -1;
    std::unique_ptr<appledevice::RemoteXpcConnection> connection;
    tolvane::testing::EndingThread thread;
    // Written by the device's thread when serve() returns; read it after join() and not before.
    std::string ended;

    DeviceRsd() {
        int ends[2];
        // If this throws, the destructor doesn't run, so it never meets the null connection.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        // Nothing here closes the host's end: it belongs to whoever adopts it, as handshakeOver
        // does.
        hostEnd = ends[0];
        connection = std::make_unique<appledevice::RemoteXpcConnection>(ends[1], service.handler());
        // Started last, because the thread uses the connection at once. It also holds this
        // object's address, so the object must stay where it is.
        thread = tolvane::testing::EndingThread([this] { ended = connection->serve(); });
    }
    // Waits for the device to see the host go.
    void join() {
        // Tests join early to read the results and the destructor joins again, hence the check.
        if (thread.joinable()) thread.join();
    }
    ~DeviceRsd() {
        // Stopping comes before joining: if a test leaves early with the host's end still open,
        // serve() might otherwise never return and the join would hang. It also has to finish
        // before the members the thread uses are destroyed.
        connection->stop();
        join();
    }
};

// The descriptor's ownership passes to the stream, and the stream moves on into the handshake, so
// the device sees the host hang up without any close in the test.
Awaitable<RsdHandshake> handshakeOver(int fd, bool quiet) {
    auto stream = co_await SocketStream::adopt(fd, "rsd");
    // One co_await per statement: g++ 12 miscompiles them inside ?:.
    if (quiet) co_return co_await RsdHandshake::createQuiet(std::move(stream));
    co_return co_await RsdHandshake::create(std::move(stream));
}

TEST(RsdHandshake, ReadsTheVirtualIPhonesTableOverNghttp2) {
    for (bool quiet : {false, true}) {
        DeviceRsd device;
        auto handshake = runAwaitable(handshakeOver(device.hostEnd, quiet));
        // The stream is closed once the table is read.
        device.join();
        EXPECT_EQ(device.ended, "peer closed");
        // A quiet handshake reads the table without sending the client's own message, so the
        // device has nothing on record. The table arrives all the same, which means that the
        // device doesn't wait for the client's message before sending it.
        EXPECT_EQ(device.service.receivedHandshakes().size(), quiet ? 0u : 1u);

        const auto expected = appledevice::RsdService::defaultServices();
        ASSERT_EQ(handshake.services.size(), expected.size());
        for (const auto& [name, entry] : expected) {
            ASSERT_TRUE(handshake.services.count(name)) << name;
            const auto& read = handshake.services.at(name);
            EXPECT_EQ(read.port, entry.port) << name;
            EXPECT_EQ(read.entitlement, entry.entitlement) << name;
            EXPECT_EQ(read.usesRemoteXpc, entry.usesRemoteXpc) << name;
        }
        EXPECT_EQ(handshake.protocolVersion, 7);
        EXPECT_EQ(handshake.properties.at("UniqueDeviceID"), PropertyList("00008150-000A1B2C3D4E5F60"));
        EXPECT_EQ(handshake.properties.at("ProductType"), PropertyList("iPhone18,3"));
        EXPECT_EQ(handshake.properties.at("OSVersion"), PropertyList("27.0"));
        EXPECT_EQ(handshake.properties.at("BuildVersion"), PropertyList("24A100"));
        EXPECT_EQ(handshake.properties.at("UniqueChipID"), PropertyList(std::uint64_t{0x1122334455}));
        EXPECT_FALSE(handshake.properties.count("SerialNumber")) << "the test device has none";
        // The text form of a UUID: 32 hex digits and 4 hyphens.
        EXPECT_EQ(handshake.uuid.size(), 36u);
    }
}

TEST(RsdHandshake, EachHandshakeSendsOneMessageWithItsOwnUuid) {
    std::vector<std::string> uuids;
    for (int i = 0; i < 2; ++i) {
        DeviceRsd device;
        runAwaitable(handshakeOver(device.hostEnd, false));
        device.join();
        // Read after the join, when the device's thread can't add to the list any more, so exactly
        // one message means that no second one was sent.
        const auto received = device.service.receivedHandshakes();
        ASSERT_EQ(received.size(), 1u);
        const auto* uuid = received[0].find("UUID");
        // The UUID arrives here as text, although clientHandshake holds it as a UUID value.
        ASSERT_TRUE(uuid && uuid->string());
        uuids.push_back(*uuid->string());
        EXPECT_EQ(uuid->string()->size(), 36u);
        EXPECT_EQ(*received[0].find("MessagingProtocolVersion"), PropertyList(7));
    }
    EXPECT_NE(uuids[0], uuids[1]);
}

TEST(RsdHandshake, TheVirtualIPhonePublishesTheServicesItIsGiven) {
    appledevice::RsdService device(testIdentity());
    // This name is already among the default services, so its entry is replaced, while the next
    // call adds a new one. That is why the table grows by one and not by two.
    device.setService("com.apple.coredevice.appservice",
                      {"com.apple.private.CoreDevice.canInstallCustomerContent", 61000, true, {"a", "b"}, 2});
    device.setService("com.apple.example.plain", {"com.apple.example", 61001, false, {}, std::nullopt});
    // The device's message goes straight into the parser, without a connection, so this checks
    // that the two sides agree on the format of an entry.
    const auto handshake = RsdHandshake::fromDeviceMessage(device.handshakeMessage());
    EXPECT_EQ(handshake.services.at("com.apple.coredevice.appservice"),
              (RsdService{"com.apple.private.CoreDevice.canInstallCustomerContent", 61000, true,
                          std::vector<std::string>{"a", "b"}, 2}));
    // A service published without features is read back as having none given, not as having an
    // empty list.
    EXPECT_EQ(handshake.services.at("com.apple.example.plain"),
              (RsdService{"com.apple.example", 61001, false, std::nullopt, std::nullopt}));
    EXPECT_EQ(handshake.services.size(), appledevice::RsdService::defaultServices().size() + 1);
    // One device, one UUID for all its handshakes.
    EXPECT_EQ(RsdHandshake::fromDeviceMessage(device.handshakeMessage()).uuid, handshake.uuid);
}

// A service client of the smallest kind: it keeps the stream it was made from.
struct EchoClient {
    // The key that connect looks up in the table.
    static constexpr std::string_view rsdName = "com.apple.coredevice.appservice";
    OwnedStream stream;
    static Awaitable<EchoClient> fromStream(OwnedStream stream) { co_return EchoClient{std::move(stream)}; }
};
// Fails after the connection has been made, to show that a client's own error reaches the caller
// of connect.
struct FailingClient {
    static constexpr std::string_view rsdName = "com.apple.coredevice.appservice";
    static Awaitable<FailingClient> fromStream(OwnedStream) {
        throw QuellinkError::unexpectedResponse("no thanks");
        // Never reached, but without a co_return this would be an ordinary function that throws
        // when called, and not a coroutine whose failure comes out when it is awaited.
        co_return FailingClient{};
    }
};
struct MissingClient {
    // Differs from the published name in upper and lower case alone, so finding nothing shows that
    // names are compared exactly.
    static constexpr std::string_view rsdName = "com.apple.coredevice.AppService";
    static Awaitable<MissingClient> fromStream(OwnedStream) { co_return MissingClient{}; }
};
// Here quellink::RsdService is a concept for client types, not the table entry of the same name in
// this namespace.
static_assert(quellink::RsdService<EchoClient>);

// Reaches device ports as loopback TCP ports, recording which were asked.
class LoopbackProvider : public RsdProvider {
public:
    std::vector<std::uint16_t> asked;
    Awaitable<OwnedStream> connectToServicePort(std::uint16_t port) override {
        // Recorded before connecting, so that refused attempts count too.
        asked.push_back(port);
        try {
            co_return co_await SocketStream::connectTcp("127.0.0.1", port);
        } catch (const IoError& error) {
            // The table's callers see QuellinkError, and the test's failure helper catches just
            // that type, so the socket's error is wrapped here.
            throw QuellinkError::socket(error);
        }
    }
};

// Drops the connected client, which gives every client type the same Awaitable<void> for the
// failure helper to run.
template <class T>
Awaitable<void> connectOnly(const RsdHandshake& table, RsdProvider& via) {
    co_await table.connect<T>(via);
}

TEST(RsdHandshake, ConnectsNamedServicesThroughTheProvider) {
    // A connect to this port is refused, which Linux reports as error 111.
    testing::HeldPort refusing;
    auto handshake = RsdHandshake::fromDeviceMessage(deviceMessage(
        {{"com.apple.coredevice.appservice", service(std::to_string(refusing.port()))}}));
    LoopbackProvider provider;
    log::LogCapture log;
    auto failure = [&](auto operation) -> std::string {
        try {
            runAwaitable(std::move(operation));
        } catch (const QuellinkError& error) {
            return error.debugText();
        }
        return "no failure";
    };
    EXPECT_EQ(failure(connectOnly<MissingClient>(handshake, provider)), "ServiceNotFound");
    // An unknown name fails on the table alone, before the provider is asked for anything.
    EXPECT_TRUE(provider.asked.empty());
    EXPECT_EQ(failure(connectOnly<EchoClient>(handshake, provider)),
              "Socket(Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" })");
    // Compared before the second connect below, which asks for the same port again.
    EXPECT_EQ(provider.asked, std::vector<std::uint16_t>{refusing.port()});
    EXPECT_EQ(log.texts(log::Level::debug),
              std::vector<std::string>{"Connecting to RSD service com.apple.coredevice.appservice on port " +
                                       refusing.text()});
    // The table is only read: it serves the next connect as well.
    EXPECT_EQ(failure(connectOnly<EchoClient>(handshake, provider)),
              "Socket(Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" })");
    EXPECT_EQ(handshake.services.size(), 1u);

    // A port that answers: the client gets the stream; its own failure is passed on.
    asio::io_context runtime;
    // Port 0 lets the system choose a free one. Nothing accepts and the io_context is never run:
    // the kernel completes connections to a listening socket by itself, and that is enough for the
    // client's connect to succeed.
    asio::ip::tcp::acceptor acceptor(runtime, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto open = RsdHandshake::fromDeviceMessage(deviceMessage(
        {{"com.apple.coredevice.appservice", service(std::to_string(acceptor.local_endpoint().port()))}}));
    EXPECT_EQ(failure(connectOnly<FailingClient>(open, provider)),
              "UnexpectedResponse(\"no thanks\")");
    // The stream is looked at on the loop it belongs to, which ends with
    // the run.
    auto connected = [&]() -> Awaitable<bool> {
        // Held in the coroutine's frame, so the stream is destroyed before the run is over.
        auto client = co_await open.connect<EchoClient>(provider);
        co_return client.stream != nullptr;
    };
    EXPECT_TRUE(runAwaitable(connected()));
}

}  // namespace
}  // namespace tolvane::quellink::rsd
