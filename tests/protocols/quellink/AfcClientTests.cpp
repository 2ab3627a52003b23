// The AFC client core and file handle against a device that answers each
// request with scripted bytes over a socket pair: the packets as they go
// out, the answer checks (status codes, header checks, the caps on what an
// answer may make the client hold) and the handle's reads, writes, seeks
// and close.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "QuellinkFailure.h"
#include "RunAwaitable.h"
#include "protocols/quellink/AfcClient.h"
#include "protocols/quellink/AfcFileDescriptor.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/ServiceErrors.h"
#include "Deadlines.h"

namespace tolvane::quellink::afc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::awaitQuellinkFailure;
using testing::runAwaitable;

Bytes le64(std::uint64_t value) {
    Bytes out(8);
    for (std::size_t b = 0; b < 8; ++b) out[b] = static_cast<std::uint8_t>(value >> (8 * b));
    return out;
}

std::uint64_t readLe64(const std::uint8_t* at) {
    std::uint64_t value = 0;
    for (std::size_t b = 0; b < 8; ++b) value |= static_cast<std::uint64_t>(at[b]) << (8 * b);
    return value;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// An answer's bytes; the header fields can be set as a broken device would.
struct Answer {
    Answer(std::uint64_t operation, Bytes headerData, Bytes payload, std::uint64_t magic = AfcPacketHeader::magicValue,
           std::optional<std::uint64_t> entireLen = {}, std::optional<std::uint64_t> headerPayloadLen = {})
        : operation(operation),
          headerData(std::move(headerData)),
          payload(std::move(payload)),
          magic(magic),
          entireLen(entireLen),
          headerPayloadLen(headerPayloadLen) {}

    std::uint64_t operation;
    Bytes headerData;
    Bytes payload;
    std::uint64_t magic;
    std::optional<std::uint64_t> entireLen, headerPayloadLen;

    Bytes bytes() const {
        AfcPacketHeader header = AfcPacketHeader::forPacket(operation, 0, headerData.size(), payload.size());
        header.magic = magic;
        if (entireLen) header.entireLen = *entireLen;
        if (headerPayloadLen) header.headerPayloadLen = *headerPayloadLen;
        const auto head = header.serialize();
        return concat({Bytes(head.begin(), head.end()), headerData, payload});
    }
};

Answer status(std::uint64_t code) { return Answer{static_cast<std::uint64_t>(AfcOpcode::Status), le64(code), {}}; }
Answer data(Bytes payload) { return Answer{static_cast<std::uint64_t>(AfcOpcode::Data), {}, std::move(payload)}; }

struct Request {
    AfcPacketHeader header;
    Bytes headerData;
    Bytes payload;
    std::size_t wireLength = 0;
};

// Reads one request and writes the next answer, for every answer given,
// then waits for the client to leave.
class ScriptedAfcDevice {
  public:
    explicit ScriptedAfcDevice(std::vector<Answer> answers) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        hostEnd_ = ends[0];
        deviceEnd_ = ends[1];
        tolvane::testing::readsEndAfter(deviceEnd_);
        thread_ = tolvane::testing::EndingThread([this, answers = std::move(answers)] {
            for (const auto& answer : answers) {
                auto request = readRequest();
                if (!request) return;
                requests_.push_back(std::move(*request));
                const auto bytes = answer.bytes();
                if (::send(deviceEnd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
                    return;
            }
            // Whatever else comes is recorded until the client leaves.
            while (auto request = readRequest()) requests_.push_back(std::move(*request));
        });
    }
    ~ScriptedAfcDevice() {
        ::shutdown(deviceEnd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(deviceEnd_);
    }

    // Runs `body` with a client over the host end, then lets the device
    // finish; the requests it received.
    template <class T>
    T run(std::function<Awaitable<T>(AfcClient&)> body) {
        auto inner = [](int fd, std::function<Awaitable<T>(AfcClient&)> f) -> Awaitable<T> {
            AfcClient client(Quellink(co_await SocketStream::adopt(fd, "afc"), "afc"));
            co_return co_await f(client);
        };
        if constexpr (std::is_void_v<T>) {
            runAwaitable(inner(hostEnd_, std::move(body)));
            finish();
        } else {
            auto result = runAwaitable(inner(hostEnd_, std::move(body)));
            finish();
            return result;
        }
    }
    const std::vector<Request>& requests() const { return requests_; }

  private:
    void finish() { thread_.join(); }

    bool readExact(std::uint8_t* into, std::size_t count) {
        // A blocking socket: one call waits for all of it, or the peer's end.
        return count == 0 || ::recv(deviceEnd_, into, count, MSG_WAITALL) == static_cast<ssize_t>(count);
    }
    std::optional<Request> readRequest() {
        std::uint8_t head[40];
        if (!readExact(head, sizeof head)) return std::nullopt;
        Request request;
        request.header.magic = readLe64(head);
        request.header.entireLen = readLe64(head + 8);
        request.header.headerPayloadLen = readLe64(head + 16);
        request.header.packetNum = readLe64(head + 24);
        request.header.operation = readLe64(head + 32);
        request.headerData.resize(request.header.headerPayloadLen - 40);
        request.payload.resize(request.header.entireLen - request.header.headerPayloadLen);
        if (!readExact(request.headerData.data(), request.headerData.size())) return std::nullopt;
        if (!readExact(request.payload.data(), request.payload.size())) return std::nullopt;
        request.wireLength = request.header.entireLen;
        return request;
    }

    int hostEnd_ = -1;
    int deviceEnd_ = -1;
    tolvane::testing::EndingThread thread_;
    std::vector<Request> requests_;
};

TEST(AfcClient, FramesEachRequestWithTheNextPacketNumber) {
    ScriptedAfcDevice device({status(0), data(Bytes{'x'})});
    const auto answers = device.run<std::vector<AfcPacket>>([](AfcClient& client) -> Awaitable<std::vector<AfcPacket>> {
        std::vector<AfcPacket> answers;
        const Bytes path{'/', 'a'}, none, written{1, 2, 3};
        answers.push_back(co_await client.sendOp(AfcOpcode::GetFileInfo, path, none));
        answers.push_back(co_await client.sendOp(AfcOpcode::Write, le64(3), written));
        EXPECT_EQ(client.packageNumber(), 2u);
        co_return answers;
    });
    const auto& requests = device.requests();
    ASSERT_EQ(requests.size(), 2u);
    // "/a" goes as its two bytes, no NUL: 42 bytes in all.
    EXPECT_EQ(requests[0].wireLength, 42u);
    EXPECT_EQ(requests[0].header.headerPayloadLen, 42u);
    EXPECT_EQ(requests[0].header.packetNum, 0u);
    EXPECT_EQ(requests[0].header.magic, AfcPacketHeader::magicValue);
    EXPECT_EQ(requests[0].header.operation, 10u);
    EXPECT_EQ(requests[0].headerData, (Bytes{'/', 'a'}));
    EXPECT_EQ(requests[1].header.packetNum, 1u);
    EXPECT_EQ(requests[1].header.headerPayloadLen, 48u);
    EXPECT_EQ(requests[1].header.entireLen, 51u);
    EXPECT_EQ(requests[1].payload, (Bytes{1, 2, 3}));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].header.operation, 1u);
    EXPECT_EQ(answers[1].payload, Bytes{'x'});
}

TEST(AfcClient, RefusesAnswersThatAreErrorsOrOutOfShape) {
    const struct {
        const char* what;
        Answer answer;
        const char* debug;
        const char* text;
    } cases[] = {
        {"device status 8", status(8), "Afc(ObjectNotFound)", "afc error: Object not found"},
        {"device status 1", status(1), "Afc(UnknownError)", "afc error: Unknown error"},
        {"device status 27", status(27), "Afc(UnknownError)", nullptr},
        {"device status 99", status(99), "Afc(UnknownError)", nullptr},
        {"device status 36", status(36), "Afc(MissingAttribute)", nullptr},
        {"a status without its code", Answer{1, Bytes{0, 0, 0, 0}, {}},
         "UnexpectedResponse(\"AFC error status response too short for error code\")", nullptr},
        {"operation 0 with a wrong magic", Answer{0, {}, {}, 0x1234}, "Afc(UnknownOpcode)", "afc error: Unknown AFC opcode"},
        {"operation 34", Answer{34, {}, {}}, "Afc(UnknownOpcode)", nullptr},
        {"a wrong magic", Answer{2, {}, {}, 0x1234}, "Afc(InvalidMagic)", "afc error: Invalid AFC magic"},
        {"a header shorter than itself", Answer{2, {}, {}, AfcPacketHeader::magicValue, 40, 39},
         "UnexpectedResponse(\"AFC packet lengths are inconsistent\")", nullptr},
        {"a packet shorter than its header", Answer{2, {}, {}, AfcPacketHeader::magicValue, 44, 48},
         "UnexpectedResponse(\"AFC packet lengths are inconsistent\")", nullptr},
        {"header data over the cap", Answer{2, {}, {}, AfcPacketHeader::magicValue, 40 + (1 << 20), 40 + (1 << 20)},
         "UnexpectedResponse(\"AFC packet of 1048576 header and 0 payload bytes is over the limit\")", nullptr},
        {"a payload of 2^63 bytes", Answer{2, {}, {}, AfcPacketHeader::magicValue, std::uint64_t{1} << 63, 40},
         "UnexpectedResponse(\"AFC packet of 0 header and 9223372036854775768 payload bytes is over the limit\")",
         nullptr},
    };
    for (const auto& c : cases) {
        ScriptedAfcDevice device({c.answer});
        QuellinkError failure(QuellinkError::Kind::InternalError);
        device.run<void>([&](AfcClient& client) -> Awaitable<void> {
            try {
                const Bytes root{'/'}, none;
                co_await client.sendOp(AfcOpcode::MakeDir, root, none);
                ADD_FAILURE() << c.what << ": accepted";
            } catch (const QuellinkError& e) {
                failure = e;
            }
        });
        EXPECT_EQ(failure.debugText(), c.debug) << c.what;
        if (c.text) {
            EXPECT_STREQ(failure.what(), c.text) << c.what;
        }
    }
}

TEST(AfcClient, OpensAFileAndTakesItsDescriptor) {
    ScriptedAfcDevice device({Answer{14, le64(7), {}}, Answer{14, Bytes{7, 0}, {}}, status(0)});
    std::string debug;
    QuellinkError shortAnswer(QuellinkError::Kind::InternalError);
    device.run<void>([&](AfcClient& client) -> Awaitable<void> {
        auto file = co_await client.open("/Documents/a.txt", openForWriting);
        EXPECT_EQ(file.inner().fd(), 7u);
        EXPECT_EQ(file.inner().path(), "/Documents/a.txt");
        debug = file.inner().debugText();
        try {
            co_await client.open("/b", openForReading);
        } catch (const QuellinkError& e) {
            shortAnswer = e;
        }
        co_await std::move(file).close();
    });
    const auto& requests = device.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header.operation, 13u);
    EXPECT_EQ(requests[0].headerData, concat({le64(3), Bytes{'/', 'D', 'o', 'c', 'u', 'm', 'e', 'n', 't', 's', '/', 'a',
                                                             '.', 't', 'x', 't'}}));
    EXPECT_EQ(requests[1].headerData, concat({le64(1), Bytes{'/', 'b'}}));
    EXPECT_EQ(shortAnswer.debugText(), "UnexpectedResponse(\"AFC FileOpen response header payload too short for fd\")");
    EXPECT_EQ(requests[2].header.operation, 20u);
    EXPECT_EQ(requests[2].headerData, le64(7));
    EXPECT_EQ(debug.rfind("InnerFileDescriptor { client: AfcClient { quellink: Quellink { ", 0), 0u) << debug;
    EXPECT_NE(debug.find(", package_number: 1 }, fd: 7, path: \"/Documents/a.txt\" }"), std::string::npos) << debug;
}

constexpr std::uint64_t mib = 1024 * 1024;

// A handle on descriptor 5 opened before `answers`.
std::vector<Answer> openThen(std::vector<Answer> answers) {
    answers.insert(answers.begin(), Answer{14, le64(5), {}});
    return answers;
}

TEST(AfcFileDescriptor, ReadsAndWritesAMebibyteAPacket) {
    const Bytes half(mib / 2, 0xab);
    ScriptedAfcDevice device(openThen({data(Bytes(mib, 1)), data(Bytes(mib, 2)), data(half),  // 2.5 MiB
                                       data(Bytes(10, 3)), data({}),                          // ended early
                                       status(0), status(0),                                  // 1 MiB + 1
                                       status(0),                                             // 1 MiB
                                       status(0)}));
    std::vector<std::size_t> sizes;
    device.run<void>([&](AfcClient& client) -> Awaitable<void> {
        auto file = co_await client.open("/f", openForReading);
        sizes.push_back((co_await file.readN(0)).size());
        sizes.push_back((co_await file.readN(mib * 5 / 2)).size());
        sizes.push_back((co_await file.readN(3 * mib)).size());
        const Bytes longer(mib + 1, 9), exact(mib, 8), empty;
        co_await file.writeBytes(longer);
        co_await file.writeBytes(exact);
        co_await file.writeBytes(empty);
        co_await std::move(file).close();
    });
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0, mib * 5 / 2, 10}));
    const auto& requests = device.requests();
    ASSERT_EQ(requests.size(), 10u);
    const std::uint64_t reads[] = {mib, mib, mib / 2, mib, mib};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(requests[1 + i].header.operation, 15u);
        EXPECT_EQ(requests[1 + i].headerData, concat({le64(5), le64(reads[i])})) << i;
    }
    const std::size_t writes[] = {mib, 1, mib};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[6 + i].header.operation, 16u);
        EXPECT_EQ(requests[6 + i].headerData, le64(5));
        EXPECT_EQ(requests[6 + i].payload.size(), writes[i]) << i;
    }
    EXPECT_EQ(requests[9].header.operation, 20u);
}

TEST(AfcFileDescriptor, SeeksThenTellsAndNeedsThePosition) {
    ScriptedAfcDevice device(openThen({status(0), Answer{19, le64(90), {}}, Answer{19, Bytes{1, 2}, {}}, status(0)}));
    std::uint64_t position = 0;
    QuellinkError shortTell(QuellinkError::Kind::InternalError);
    device.run<void>([&](AfcClient& client) -> Awaitable<void> {
        auto file = co_await client.open("/f", openForReading);
        const SeekFrom fromEnd{SeekFrom::Whence::end, -10};
        position = co_await file.seek(fromEnd);
        try {
            co_await file.seekTell();
        } catch (const QuellinkError& e) {
            shortTell = e;
        }
        co_await std::move(file).close();
    });
    EXPECT_EQ(position, 90u);
    const auto& requests = device.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[1].header.operation, 17u);
    EXPECT_EQ(requests[1].headerData,
              concat({le64(5), le64(2), Bytes{0xf6, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}));
    EXPECT_EQ(requests[2].header.operation, 18u);
    EXPECT_EQ(requests[2].headerData, le64(5));
    EXPECT_EQ(shortTell.debugText(), "UnexpectedResponse(\"AFC FileTell response missing position bytes\")");
}

TEST(AfcFileDescriptor, AsAStreamItHandsOutNoMoreThanTheBufferHolds) {
    // The device answers a 4-byte read with 6 bytes: the rest waits for the next read.
    ScriptedAfcDevice device(openThen({data(Bytes{1, 2, 3, 4, 5, 6}), data({}), status(8), status(0)}));
    std::vector<Bytes> reads;
    std::string failure;
    device.run<void>([&](AfcClient& client) -> Awaitable<void> {
        auto file = co_await client.open("/f", openForReading);
        ReadWrite& stream = file;
        for (int i = 0; i < 3; ++i) {
            Bytes buffer(4);
            buffer.resize(co_await stream.read(buffer));
            reads.push_back(buffer);
        }
        try {
            const Bytes some{1};
            co_await stream.write(some);
        } catch (const IoError& e) {
            failure = e.what();
        }
        co_await std::move(file).close();
    });
    EXPECT_EQ(reads, (std::vector<Bytes>{{1, 2, 3, 4}, {5, 6}, {}}));
    EXPECT_NE(failure.find("afc error: Object not found"), std::string::npos) << failure;
}

TEST(AfcFileDescriptor, DroppingAnOpenHandleSaysSoAndSendsNothing) {
    ScriptedAfcDevice device(openThen({Answer{14, le64(6), {}}, status(10)}));
    ::testing::internal::CaptureStdout();
    device.run<void>([&](AfcClient& client) -> Awaitable<void> {
        { auto dropped = co_await client.open("/left/open", openForReading); }
        // A close the device refuses releases the handle all the same.
        auto refused = co_await client.open("/refused", openForReading);
        try {
            co_await std::move(refused).close();
        } catch (const QuellinkError&) {
        }
    });
    const auto printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              "error: AFC file descriptor dropped without calling .close().await (/left/open)\n"
              "error: AFC file descriptor dropped without calling .close().await (/refused)\n");
}


Bytes nulJoined(std::initializer_list<std::string_view> pieces) {
    Bytes out;
    for (const auto piece : pieces) {
        out.insert(out.end(), piece.begin(), piece.end());
        out.push_back(0);
    }
    return out;
}

TEST(AfcClient, ReadsKeyValueListsAsTheDeviceSendsThem) {
    using Map = std::map<std::string, std::string>;
    const struct {
        const char* what;
        Bytes payload;
        Map expected;
    } cases[] = {
        {"a later key wins", nulJoined({"st_size", "12", "st_size", "13"}), Map{{"st_size", "13"}}},
        {"a last key without a value", nulJoined({"a", "1", "b"}), Map{{"a", "1"}}},
        // Empty pieces go before pairing, so the pairs shift.
        {"an empty value", nulJoined({"a", "", "b", "2", "c"}), Map{{"a", "b"}, {"2", "c"}}},
        {"runs of NULs and no final NUL", Bytes{'k', 0, 0, 0, 'v'}, Map{{"k", "v"}}},
        {"invalid UTF-8", Bytes{'k', 0, 0xff, 'v', 0}, Map{{"k", "\xEF\xBF\xBDv"}}},
        {"nothing", Bytes{}, Map{}},
    };
    for (const auto& c : cases) EXPECT_EQ(AfcClient::parseKvPayload(c.payload), c.expected) << c.what;
}

std::map<std::string, std::string> fileInfoValues() {
    return {{"st_size", "12"},          {"st_blocks", "8"}, {"st_birthtime", "1700000000000000001"},
            {"st_mtime", "1700000000000000002"}, {"st_nlink", "1"}, {"st_ifmt", "S_IFREG"}};
}

TEST(AfcClient, TakesFileInformationOnlyWithEveryKeyAndWellFormedNumbers) {
    auto values = fileInfoValues();
    values["st_size"] = "+12";
    values["st_mtime"] = "-1";
    values["st_link_target"] = "/b";
    const auto info = AfcClient::fileInfoFrom(values);
    EXPECT_EQ(info.stSize, 12u);
    EXPECT_EQ(info.stBlocks, 8u);
    EXPECT_EQ(info.stBirthtime.time_since_epoch().count(), 1700000000000000001);
    // One nanosecond before 1970.
    EXPECT_EQ(info.stMtime.time_since_epoch().count(), -1);
    EXPECT_EQ(info.stNlink, "1");
    EXPECT_EQ(info.stIfmt, "S_IFREG");
    EXPECT_EQ(info.stLinkTarget, "/b");
    EXPECT_FALSE(AfcClient::fileInfoFrom(fileInfoValues()).stLinkTarget);
    EXPECT_EQ(AfcClient::fileInfoFrom(fileInfoValues()).stMtime.time_since_epoch().count(), 1700000000000000002);

    const struct {
        const char* key;
        std::optional<std::string> value;  // none: the key is missing
    } refused[] = {
        {"st_size", "-12"},  {"st_size", "1 2"}, {"st_size", ""},  {"st_size", "+"},
        {"st_size", "18446744073709551616"},     {"st_blocks", std::nullopt},
        {"st_mtime", "9223372036854775808"},     {"st_birthtime", "1e9"},
        {"st_nlink", std::nullopt},              {"st_ifmt", std::nullopt},
    };
    for (const auto& c : refused) {
        auto broken = fileInfoValues();
        if (c.value) broken[c.key] = *c.value; else broken.erase(c.key);
        const auto failure = testing::quellinkFailure([&] { AfcClient::fileInfoFrom(broken); });
        EXPECT_EQ(failure.debugText(), "Afc(MissingAttribute)") << c.key << " " << c.value.value_or("(missing)");
        EXPECT_STREQ(failure.what(), "afc error: Missing file attribute");
    }
    auto lowest = fileInfoValues();
    lowest["st_mtime"] = "-9223372036854775808";
    EXPECT_EQ(AfcClient::fileInfoFrom(lowest).stMtime.time_since_epoch().count(),
              std::numeric_limits<std::int64_t>::min());
}

TEST(AfcClient, WarnsOfFileInformationKeysItDoesNotRead) {
    auto values = fileInfoValues();
    values["st_uid"] = "501";
    log::LogCapture capture;
    AfcClient::fileInfoFrom(values);
    EXPECT_EQ(capture.texts(log::Level::warning), (std::vector<std::string>{"File info kvs not empty: {\"st_uid\": \"501\"}"}));
}

TEST(AfcClient, SendsEachPathOperationAsTheDeviceExpectsIt) {
    const auto info = nulJoined({"st_size", "3", "st_blocks", "0", "st_birthtime", "0", "st_mtime", "5", "st_nlink",
                                 "1", "st_ifmt", "S_IFDIR"});
    ScriptedAfcDevice device({data(info),
                              data(Bytes{'.', 0, '.', '.', 0, 'a', 0, 0, 'b', 0}),
                              status(0), status(0), status(0), status(0), status(0),
                              data(nulJoined({"Model", "iPhone18,3", "FSTotalBytes", "1000", "FSFreeBytes", "+400",
                                              "FSBlockSize", "4096"}))});
    FileInfo fileInfo;
    std::vector<std::string> names;
    DeviceInfo deviceInfo;
    device.run<void>([&](AfcClient& client) -> Awaitable<void> {
        fileInfo = co_await client.getFileInfo("/d");
        names = co_await client.listDir("/d");
        co_await client.mkDir("/d/e");
        co_await client.remove("/d/e");
        co_await client.removeAll("/d");
        co_await client.rename("/a", "/b");
        co_await client.makeLink(LinkType::symbolic, "../t", "/l");
        deviceInfo = co_await client.getDeviceInfo();
    });
    EXPECT_EQ(fileInfo.stIfmt, "S_IFDIR");
    EXPECT_EQ(fileInfo.stMtime.time_since_epoch().count(), 5);
    // Nothing is filtered out: the callers skip "." and "..".
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a", "b"}));
    EXPECT_EQ(deviceInfo, (DeviceInfo{"iPhone18,3", 1000, 400, 4096}));
    const struct {
        std::uint64_t operation;
        Bytes headerData;
    } sent[] = {
        {10, Bytes{'/', 'd'}},
        {3, Bytes{'/', 'd'}},
        {9, Bytes{'/', 'd', '/', 'e'}},
        {8, Bytes{'/', 'd', '/', 'e'}},
        {34, Bytes{'/', 'd'}},
        {24, Bytes{'/', 'a', 0, '/', 'b', 0}},
        {28, concat({le64(2), Bytes{'.', '.', '/', 't', 0, '/', 'l', 0}})},
        {11, Bytes{}},
    };
    const auto& requests = device.requests();
    ASSERT_EQ(requests.size(), std::size(sent));
    for (std::size_t i = 0; i < std::size(sent); ++i) {
        EXPECT_EQ(requests[i].header.operation, sent[i].operation) << i;
        EXPECT_EQ(requests[i].headerData, sent[i].headerData) << i;
        EXPECT_TRUE(requests[i].payload.empty()) << i;
        EXPECT_EQ(requests[i].header.packetNum, i);
    }
}

TEST(AfcClient, CutsCountsIntoChunks) {
    using Chunks = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(chunkNumber(0, 4), Chunks{});
    EXPECT_EQ(chunkNumber(8, 4), (Chunks{{0, 4}, {4, 4}}));
    EXPECT_EQ(chunkNumber(9, 4), (Chunks{{0, 4}, {4, 4}, {8, 1}}));
    EXPECT_EQ(chunkNumber(3, 4), (Chunks{{0, 3}}));
    EXPECT_EQ(chunkNumber(std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 63).size(), 2u);
    EXPECT_THROW(chunkNumber(1, 0), std::invalid_argument);
}

Bytes sizeInfo(std::uint64_t size) {
    return nulJoined({"st_size", std::to_string(size), "st_blocks", "0", "st_birthtime", "0", "st_mtime", "0",
                      "st_nlink", "1", "st_ifmt", "S_IFREG"});
}

TEST(AfcFileDescriptor, ReadsTheRestOfTheFileFromWhereItStands) {
    ScriptedAfcDevice device(openThen({Answer{19, le64(4), {}}, data(sizeInfo(10)), data(Bytes{5, 6, 7, 8, 9, 10}),
                                       Answer{19, le64(12), {}}, data(sizeInfo(10)),
                                       Answer{19, le64(0), {}}, data(sizeInfo(maxWholeFileRead + 1)), status(0)}));
    Bytes rest, past;
    std::string tooLarge;
    device.run<void>([&](AfcClient& client) -> Awaitable<void> {
        auto file = co_await client.open("/f", openForReading);
        rest = co_await file.read();
        past = co_await file.read();
        try {
            co_await file.read();
        } catch (const QuellinkError& e) {
            tooLarge = e.debugText();
        }
        co_await std::move(file).close();
    });
    EXPECT_EQ(rest, (Bytes{5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(past.empty());
    EXPECT_NE(tooLarge.find("over the 268435456-byte limit of a whole-file read"), std::string::npos) << tooLarge;
    const auto& requests = device.requests();
    const std::uint64_t operations[] = {13, 18, 10, 15, 18, 10, 18, 10, 20};
    ASSERT_EQ(requests.size(), std::size(operations));
    for (std::size_t i = 0; i < std::size(operations); ++i) EXPECT_EQ(requests[i].header.operation, operations[i]) << i;
    EXPECT_EQ(requests[2].headerData, (Bytes{'/', 'f'}));
    EXPECT_EQ(requests[3].headerData, concat({le64(5), le64(6)}));
}

TEST(AfcFileDescriptor, AStreamSeekRunsWhenPolledAndOnlyTheLastOneStarted) {
    ScriptedAfcDevice device(openThen({status(0), Answer{19, le64(33), {}}, status(0)}));
    std::vector<std::uint64_t> positions;
    device.run<void>([&](AfcClient& client) -> Awaitable<void> {
        auto file = co_await client.open("/f", openForReading);
        positions.push_back(co_await file.pollSeek());
        file.startSeek(SeekFrom{SeekFrom::Whence::start, 1});
        file.startSeek(SeekFrom{SeekFrom::Whence::current, 33});
        positions.push_back(co_await file.pollSeek());
        positions.push_back(co_await file.pollSeek());
        co_await std::move(file).close();
    });
    EXPECT_EQ(positions, (std::vector<std::uint64_t>{0, 33, 0}));
    const auto& requests = device.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].headerData, concat({le64(5), le64(1), le64(33)}));
}

TEST(AfcFileDescriptor, AnOwningHandleGivesItsClientBack) {
    ScriptedAfcDevice device({Answer{14, le64(8), {}}, data(Bytes{1}), Answer{14, le64(9), {}}, status(0)});
    std::uint64_t counterAfter = 0;
    std::string emptied, handleDebug;
    ::testing::internal::CaptureStdout();
    device.run<void>([&](AfcClient& client) -> Awaitable<void> {
        auto owned = co_await OwnedFileDescriptor::open(std::move(client), "/o", openForReading);
        handleDebug = owned.inner().debugText();
        co_await owned.readN(1);
        auto back = owned.intoInnerAfc();
        // The handle keeps a client without a connection.
        try {
            co_await owned.readN(1);
        } catch (const QuellinkError& e) {
            emptied = e.debugText();
        }
        auto second = co_await OwnedFileDescriptor::open(std::move(back), "/p", openForReading);
        auto again = std::move(second).getInnerAfc();
        co_await again.mkDir("/q");
        counterAfter = again.packageNumber();
    });
    // Given back counts as closed: neither handle complains.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(emptied, "NoEstablishedConnection");
    EXPECT_EQ(counterAfter, 4u);
    EXPECT_EQ(handleDebug.rfind("OwnedInnerFileDescriptor { client: AfcClient { ", 0), 0u) << handleDebug;
    const auto& requests = device.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].header.operation, 9u);
}

}  // namespace
}  // namespace tolvane::quellink::afc
