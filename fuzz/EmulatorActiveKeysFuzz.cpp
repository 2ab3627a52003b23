// The emulator's active-keys file, as the emulator writes it into its keys
// folder: read for our key without failing, whatever it holds. "@KID@" in
// the input stands for our key's id, so that a listing of it can be made;
// the key counts as loaded only when the file names its id.
#include <string>

#include "android/EmulatorTokens.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    static const EmulatorJWT key(fuzz::scratchFile("keys").parent_path());
    std::string text(fuzz::text(data, size));
    for (auto at = text.find("@KID@"); at != std::string::npos; at = text.find("@KID@", at + key.id().size()))
        text.replace(at, 5, key.id());
    const auto active = fuzz::scratchFile("active.json");
    fuzz::putFile(active, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const bool listed = key.isActive(active);
    fuzz::check(!listed || text.find(key.id()) != std::string::npos, "only a file that names the key lists it");
    return 0;
}
