// One reply of the emulator's screen stream as a peer may send it: the
// protobuf fields of a picture. Whatever the bytes, the reader fails with
// its own error or gives a rotation of 0 to 3, no negative size, and a
// picture inside the reply.
#include "androidengine/EmulatorScreen.h"
#include "foundation/TolvaneError.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tolvane::fuzz::check;
    try {
        const tolvane::EmulatorImage image({data, size});
        check(image.rotation >= 0 && image.rotation <= 3, "a rotation outside 0...3");
        check(image.width >= 0 && image.height >= 0 && image.sequence >= 0, "a negative number");
        if (image.image)
            check(image.image->data() >= data && image.image->data() + image.image->size() <= data + size,
                  "a picture outside the reply");
    } catch (const tolvane::TolvaneError&) {
    }
    return 0;
}
