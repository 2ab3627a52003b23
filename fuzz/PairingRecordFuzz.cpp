// Pairing records as usbmuxd hands them out: any bytes read as a record or
// refused with the library's error, and a record that reads is written and
// read back to the same record (its keys as the PEM text they are written
// as, which is the key itself when it was PEM).
#include <optional>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "protocols/quellink/PairingFile.h"
#include "protocols/quellink/QuellinkError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane::quellink;
    std::span<const std::uint8_t> bytes(data, size);
    const auto pem = ensurePemHeaders(bytes, pemCertificateLabel);
    tolvane::fuzz::check(pem.starts_with("-----BEGIN CERTIFICATE-----\n") ||
                             pem == std::string_view(reinterpret_cast<const char*>(data), size),
                         "PEM text is the input or wrapped in certificate boundaries");
    std::optional<PairingFile> record;
    try {
        record = PairingFile::fromBytes(bytes);
    } catch (const QuellinkError& error) {
        tolvane::fuzz::check(error.kind() == QuellinkError::Kind::UnexpectedResponse, "read failures are the parse texts");
        return 0;
    }
    std::vector<std::uint8_t> written;
    try {
        auto copy = *record;
        written = std::move(copy).serialize();
    } catch (const QuellinkError& error) {
        // Text XML cannot carry (a NUL from a binary record) is not written.
        tolvane::fuzz::check(error.kind() == QuellinkError::Kind::Plist, "write failures are the writer's");
        return 0;
    }
    auto expected = *record;
    for (auto* key : {&expected.hostPrivateKey, &expected.rootPrivateKey}) {
        auto text = ensurePemHeaders(*key, pemPrivateKeyLabel);
        key->assign(text.begin(), text.end());
    }
    tolvane::fuzz::check(PairingFile::fromBytes(written) == expected, "a record reads back as written");
    return 0;
}
