#include <gtest/gtest.h>

#include "androiddevice/AdbMessage.h"
#include "androiddevice/PhoneShell.h"
#include "androiddevice/ShellProtocol.h"

namespace tolvane::androiddevice {
namespace {

std::vector<AdbMessage> readAll(AdbMessageReader& reader, std::span<const std::uint8_t> bytes, std::size_t piece) {
    std::vector<AdbMessage> out;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        reader.append(bytes.subspan(at, std::min(piece, bytes.size() - at)));
        while (auto m = reader.next()) out.push_back(std::move(*m));
    }
    return out;
}

TEST(AdbMessageReader, ReadsTheSameMessagesHoweverTheStreamIsCut) {
    const AdbMessage open{A_OPEN, 7, 0, {'s', 'h', 'e', 'l', 'l', ':', '\0'}};
    const AdbMessage write{A_WRTE, 7, 3, std::vector<std::uint8_t>(70000, 0xab)};
    const AdbMessage close{A_CLSE, 7, 3, {}};
    std::vector<std::uint8_t> stream;
    for (auto* m : {&open, &write, &close}) {
        auto bytes = encodeMessage(*m, true);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    for (std::size_t piece : {stream.size(), std::size_t(1), std::size_t(23), std::size_t(4096)}) {
        AdbMessageReader reader;
        EXPECT_EQ(readAll(reader, stream, piece), (std::vector<AdbMessage>{open, write, close})) << "pieces of " << piece;
        EXPECT_EQ(reader.fault(), AdbMessageReader::Fault::none);
        EXPECT_EQ(reader.missing(), headerSize);
    }
}

TEST(AdbMessageReader, GivesUpOnABrokenHeaderAndKeepsWhatCameBefore) {
    const AdbMessage good{A_OKAY, 1, 2, {}};
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> breakIt;
        bool checkSums;
        AdbMessageReader::Fault fault;
    };
    const Case cases[] = {
        {"magic", [](auto& b) { b[20] ^= 1; }, true, AdbMessageReader::Fault::badMagic},
        {"command", [](auto& b) { b[0] = 'X', b[20] = std::uint8_t(~'X'); }, true, AdbMessageReader::Fault::unknownCommand},
        {"length", [](auto& b) { b[14] = 0x20; }, true, AdbMessageReader::Fault::tooLong},
        {"checksum", [](auto& b) { b[16] ^= 1; }, true, AdbMessageReader::Fault::badChecksum},
    };
    for (const auto& c : cases) {
        auto stream = encodeMessage(good, true);
        auto bad = encodeMessage(AdbMessage{A_WRTE, 1, 2, {'h', 'i'}}, true);
        c.breakIt(bad);
        stream.insert(stream.end(), bad.begin(), bad.end());
        auto more = encodeMessage(good, true);
        stream.insert(stream.end(), more.begin(), more.end());
        AdbMessageReader reader;
        reader.setCheckSums(c.checkSums);
        EXPECT_EQ(readAll(reader, stream, 5), std::vector<AdbMessage>{good}) << c.name;
        EXPECT_EQ(reader.fault(), c.fault) << c.name;
        EXPECT_EQ(reader.missing(), 0u) << c.name;
    }
}

TEST(AdbMessageReader, IgnoresSumsOncePeersDropThem) {
    auto bytes = encodeMessage(AdbMessage{A_WRTE, 1, 2, {'x'}}, false);
    AdbMessageReader reader;
    reader.setCheckSums(false);
    reader.append(bytes);
    ASSERT_TRUE(reader.next());
}

TEST(ShellPackets, CutOutOfAnyPieces) {
    auto stream = shellPacket(ShellPacket::stdinData, "echo hi");
    auto end = shellPacket(ShellPacket::closeStdin, "");
    stream.insert(stream.end(), end.begin(), end.end());
    ShellPacketReader reader;
    std::vector<ShellPacket> ids;
    for (auto byte : stream) {
        reader.append(std::span(&byte, 1));
        while (auto p = reader.next()) ids.push_back(p->id);
    }
    EXPECT_EQ(ids, (std::vector{ShellPacket::stdinData, ShellPacket::closeStdin}));
}

TEST(PhoneShellWords, SplitsAsShDoes) {
    struct Case {
        const char* line;
        std::optional<std::vector<std::string>> words;
    };
    const Case cases[] = {
        {"echo 'it'\\''s'", std::vector<std::string>{"echo", "it's"}},
        {"echo \"a b\" c\\ d", std::vector<std::string>{"echo", "a b", "c d"}},
        {"echo '$(reboot); `id`'", std::vector<std::string>{"echo", "$(reboot); `id`"}},
        {"echo ''", std::vector<std::string>{"echo", ""}},
        {"echo 'open", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PhoneShell::words(c.line), c.words) << c.line;
}

}  // namespace
}  // namespace tolvane::androiddevice
