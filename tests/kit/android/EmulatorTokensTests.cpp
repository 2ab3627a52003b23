// Emulator access tokens: the published JWK and the wait for the emulator
// to list the key (on a manual clock). The token itself is checked where
// the stand-in's verifier is at hand (tests/emulatorscreen).
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <nlohmann/json.hpp>

#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "android/EmulatorTokens.h"
#include "foundation/Base64.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"

using namespace tolvane;
using tolvane::testing::ScopedManualClock;
using tolvane::testing::TempDir;
using tolvane::testing::readFile;
using tolvane::testing::writeFile;

namespace {

std::vector<std::uint8_t> fromBase64URL(std::string text) {
    EXPECT_EQ(text.find_first_of("=+/"), std::string::npos) << text;
    for (auto& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4) text.push_back('=');
    auto bytes = base64Decode(text);
    EXPECT_TRUE(bytes) << text;
    return bytes.value_or(std::vector<std::uint8_t>{});
}

void listKeys(const std::filesystem::path& active, const std::vector<std::string>& kids) {
    nlohmann::json document = {{"keys", nlohmann::json::array()}};
    for (const auto& kid : kids) document["keys"].push_back({{"kid", kid}, {"kty", "EC"}});
    writeFile(active, document.dump());
}

}  // namespace

TEST(EmulatorTokens, Base64URLHasNoPaddingPlusOrSlash) {
    const struct {
        std::vector<std::uint8_t> bytes;
        std::string text;
    } cases[] = {
        {{}, ""}, {{0xFB}, "-w"}, {{0xFF, 0xFF}, "__8"}, {{0xFB, 0xEF, 0xBE}, "----"}, {{'a', 'b', 'c', 'd'}, "YWJjZA"},
    };
    for (const auto& c : cases) EXPECT_EQ(base64URL(c.bytes), c.text);
}

TEST(EmulatorTokens, TheJWKDescribesTheKeysPublicPoint) {
    TempDir keys;
    EmulatorJWT jwt(keys.path());
    EXPECT_TRUE(jwt.id().starts_with("tolvane-"));
    EXPECT_EQ(jwt.id().size(), 8u + 36);
    EXPECT_EQ(jwt.id().find_first_of("ABCDEF"), std::string::npos);
    EXPECT_EQ(jwt.file(), keys.path() / (jwt.id() + ".jwk"));

    const auto jwk = jwt.jwk();
    EXPECT_EQ(jwk["kty"], "EC");
    EXPECT_EQ(jwk["crv"], "P-256");
    EXPECT_EQ(jwk["alg"], "ES256");
    EXPECT_EQ(jwk["use"], "sig");
    EXPECT_EQ(jwk["key_ops"], nlohmann::json::array({"verify"}));
    EXPECT_EQ(jwk["kid"], jwt.id());
    const auto x = fromBase64URL(jwk["x"]);
    const auto y = fromBase64URL(jwk["y"]);
    ASSERT_EQ(x.size(), 32u);
    ASSERT_EQ(y.size(), 32u);
    std::vector<std::uint8_t> point{0x04};
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    EXPECT_EQ(point, jwt.publicPoint());

    // Keys with a compact representation: Y is the smaller of y and p − y.
    BIGNUM* prime = nullptr;
    BN_hex2bn(&prime, "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
    BIGNUM* yNumber = BN_bin2bn(y.data(), 32, nullptr);
    BIGNUM* other = BN_new();
    BN_sub(other, prime, yNumber);
    EXPECT_LE(BN_cmp(yNumber, other), 0);
    BN_free(other);
    BN_free(yNumber);
    BN_free(prime);

    EmulatorJWT second(keys.path());
    EXPECT_NE(second.id(), jwt.id());
    EXPECT_NE(second.file(), jwt.file());
    EXPECT_NE(second.publicPoint(), jwt.publicPoint());
}

TEST(EmulatorTokens, InstallWritesTheKeyFileAndReturnsOnceTheKeyIsListed) {
    ScopedManualClock clock;
    TempDir keys;
    EmulatorJWT jwt(keys.path());
    const auto active = keys / "active.jwk";
    listKeys(active, {"someone-else", jwt.id()});

    // Listed already: the first look succeeds, with no sleep on the clock.
    jwt.install(active, 3);
    EXPECT_EQ(clock->sleepers(), 0);
    EXPECT_EQ(tolvane::testing::modeOf(jwt.file()), 0600u);
    const auto written = nlohmann::json::parse(readFile(jwt.file()));
    EXPECT_EQ(written, nlohmann::json({{"keys", nlohmann::json::array({jwt.jwk()})}}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(keys.path()), {}), 2);

    jwt.remove();
    EXPECT_FALSE(std::filesystem::exists(jwt.file()));
    jwt.remove();  // already gone: nothing happens
}

TEST(EmulatorTokens, InstallGivesUpAfterItsTimeAndRemovesTheFile) {
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path& active, const std::string& id)> prepare;
    } cases[] = {
        {"no active-keys file", [](const std::filesystem::path&, const std::string&) {}},
        {"other keys only", [](const std::filesystem::path& active, const std::string&) { listKeys(active, {"tolvane-x"}); }},
        {"the id in other letters",
         [](const std::filesystem::path& active, const std::string& id) {
             std::string upper = id;
             for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
             listKeys(active, {upper});
         }},
        {"not JSON", [](const std::filesystem::path& active, const std::string&) { writeFile(active, "{keys"); }},
        {"keys not objects",
         [](const std::filesystem::path& active, const std::string& id) {
             writeFile(active, R"({"keys":[")" + id + R"(",{"kid":")" + id + R"("}]})");
         }},
    };
    for (const auto& c : cases) {
        ScopedManualClock clock;
        TempDir keys;
        auto jwt = std::make_shared<EmulatorJWT>(keys.path());
        const auto active = keys / "active.json";
        c.prepare(active, jwt->id());
        auto install = Task<>::spawn([&] { jwt->install(active, 3); });
        // 50 ms at a time until 3 s have passed, the file there meanwhile.
        for (int sleep = 0; sleep < 60; ++sleep) {
            ASSERT_TRUE(clock->waitForSleepers(1)) << c.what << " " << sleep;
            EXPECT_TRUE(std::filesystem::exists(jwt->file())) << c.what;
            clock->advance(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(install.waitFor(std::chrono::seconds(60))) << c.what;
        try {
            install.value();
            ADD_FAILURE() << c.what << ": installed";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), "The emulator didn't take Tolvane's key") << c.what;
        }
        EXPECT_FALSE(std::filesystem::exists(jwt->file())) << c.what;
    }
}

TEST(EmulatorTokens, InstallSeesTheKeyListedWhileItWaits) {
    ScopedManualClock clock;
    TempDir keys;
    EmulatorJWT jwt(keys.path());
    const auto active = keys / "active.json";
    auto install = Task<>::spawn([&] { jwt.install(active, 3); });
    ASSERT_TRUE(clock->waitForSleepers(1));
    listKeys(active, {jwt.id()});
    clock->advance(std::chrono::milliseconds(50));
    ASSERT_TRUE(install.waitFor(std::chrono::seconds(60)));
    EXPECT_NO_THROW(install.value());
    EXPECT_TRUE(std::filesystem::exists(jwt.file()));
}

TEST(EmulatorTokens, ACancelledInstallEndsAtOnceAndLeavesTheFile) {
    ScopedManualClock clock;
    TempDir keys;
    EmulatorJWT jwt(keys.path());
    auto install = Task<>::spawn([&] { jwt.install(keys / "active.json", 3); });
    ASSERT_TRUE(clock->waitForSleepers(1));
    install.cancel();
    ASSERT_TRUE(install.waitFor(std::chrono::seconds(60)));
    EXPECT_THROW(install.value(), CancellationError);
    EXPECT_TRUE(std::filesystem::exists(jwt.file()));
    jwt.remove();
}

TEST(EmulatorTokens, AKeysFolderThatCannotBeWrittenFailsTheInstallAndLeavesNothing) {
    TempDir home;
    EmulatorJWT jwt(home / "missing");
    EXPECT_THROW(jwt.install(home / "active.json", 3), std::system_error);
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}
