// Android SDK repository lists as a hostile server may send them: read into
// packages with a path, archives with absolute addresses and lower-case
// checksums, or refused with the reader's own error; every package record
// written from what was read is itself well-formed XML.
#include <string>

#include "android/AndroidRepository.h"
#include "foundation/TolvaneError.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    AndroidRepository repository;
    try {
        repository = AndroidRepository::parse(fuzz::text(data, size), "https://dl.example.test/android/repository/x.xml");
    } catch (const TolvaneError&) {
        return 0;
    }
    for (const auto& package : repository.packages) {
        fuzz::check(!package.path.empty(), "a package has a path");
        for (const auto& archive : package.archives) {
            fuzz::check(archive.url.find("://") != std::string::npos, "an archive's address is absolute");
            for (const char c : archive.sha1) fuzz::check(c < 'A' || c > 'Z', "checksums are lower case");
        }
        std::optional<std::string> licence;
        if (package.licenseID)
            if (const auto found = repository.licenses.find(*package.licenseID); found != repository.licenses.end())
                licence = found->second;
        const auto record = package.packageXML(licence);
        fuzz::check(record.has_value(), "a package read from a list has a record");
        try {
            AndroidRepository::parse(*record, "");
        } catch (const TolvaneError&) {
            fuzz::check(false, "a package record is well-formed XML");
        }
        (void)AndroidRepository::isOlder(package.revision, package.revision);
        (void)package.archive(AndroidRepository::hostArch);
    }
    return 0;
}
