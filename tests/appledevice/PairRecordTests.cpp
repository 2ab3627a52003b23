// The virtual iPhone's pairings: each has a root of its own, which alone
// decides which host the device lets in, while the host's and the device's
// keys come from the few this build keeps, which only their owner reads.
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "TestSupport.h"
#include "appledevice/PairRecord.h"

using namespace tolvane;
using namespace tolvane::appledevice;

namespace {

// Whether the PEM certificate `cert` carries a signature of `issuer`'s key.
bool signedBy(const std::string& cert, const std::string& issuer) {
    const auto read = [](const std::string& pem) {
        BIO* in = BIO_new_mem_buf(pem.data(), int(pem.size()));
        X509* parsed = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
        BIO_free(in);
        return parsed;
    };
    X509* subject = read(cert);
    X509* signer = read(issuer);
    const bool verified = subject && signer && X509_verify(subject, X509_get0_pubkey(signer)) == 1;
    X509_free(subject);
    X509_free(signer);
    return verified;
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

}  // namespace

TEST(VirtualIPhonePairRecord, EachPairingHasARootOfItsOwnAndTheKeptKeysAreTheOwnersAlone) {
    const auto first = PairRecord::make("00008110-000A", "BUID-1", "aa:bb:cc:dd:ee:ff");
    const auto second = PairRecord::make("00008110-000A", "BUID-1", "aa:bb:cc:dd:ee:ff");

    EXPECT_NE(first.hostID, second.hostID);
    EXPECT_NE(first.rootPrivateKey, second.rootPrivateKey);
    EXPECT_NE(first.hostPrivateKey, first.devicePrivateKey);
    for (const auto* record : {&first, &second}) {
        EXPECT_TRUE(signedBy(record->hostCertificate, record->rootCertificate));
        EXPECT_TRUE(signedBy(record->deviceCertificate, record->rootCertificate));
    }
    // A host that kept an older pairing's certificate is not let in by the
    // device paired afresh, though both may hold the same host key.
    EXPECT_FALSE(signedBy(first.hostCertificate, second.rootCertificate));
    EXPECT_FALSE(signedBy(second.hostCertificate, first.rootCertificate));

    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "standin-keys";
    EXPECT_EQ(modeOf(folder), 0700u);
    std::set<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".pem") continue;
        EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
        kept.insert(tolvane::testing::readFile(entry.path()));
    }
    for (const auto* record : {&first, &second}) {
        EXPECT_TRUE(kept.contains(record->hostPrivateKey));
        EXPECT_TRUE(kept.contains(record->devicePrivateKey));
        EXPECT_FALSE(kept.contains(record->rootPrivateKey));
    }
}
