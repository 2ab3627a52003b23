// The signing server's answer and the developer disk image's information
// property list. With an even first byte the rest is the server's answer
// text: read into the property list after "REQUEST_STRING=" and its ticket,
// or refused with the library's error, never another failure. With an odd
// first byte the rest is the image's "Info.plist": its bundle version or
// nothing, never a failure.
#include <string>

#include "DiskImage.h"
#include "fuzz/FuzzSupport.h"
#include "protocols/cryptexd/Cryptex1Assets.h"
#include "protocols/cryptexd/Tss.h"
#include "protocols/quellink/QuellinkError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    using namespace tolvane::quellink;
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        const std::string text(fuzz::text(data + 1, size - 1));
        try {
            const auto answer = tss::readSigningAnswer(text);
            fuzz::check(text.find("REQUEST_STRING=") != std::string::npos, "an answer comes after its marker");
            if (const auto* fields = answer.dictionary()) (void)tss::extractImg4Ticket(*fields);
        } catch (const QuellinkError&) {
        }
    } else {
        cryptexd::assets::Cryptex1Assets assets;
        assets.info.assign(data + 1, data + size);
        (void)bridge::ddi::version(assets);
    }
    return 0;
}
