#pragma once
// The Apple Watches an iPhone is paired with, and where the registry asks
// for them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/DeviceIdentifier.h"
#include "foundation/Hashing.h"

namespace tolvane {

// One watch as the phone names it.
struct PairedWatch {
    DeviceIdentifier udid;  // as the phone told it
    std::optional<std::string> name;
    std::optional<std::string> productType;
    std::optional<std::string> osVersion;

    bool operator==(const PairedWatch&) const = default;
    std::size_t hashValue() const { return hashFields(udid, name, productType, osVersion); }
};

class PairedWatchSource {
  public:
    virtual ~PairedWatchSource() = default;
    // The watches paired with the iPhone of this UDID (possibly none).
    // Blocks; throws when the phone can't be asked.
    virtual std::vector<PairedWatch> watches(const std::string& phoneUDID) = 0;
};

// Asks the phone through the native bridge's paired-watches call
// (tb_paired_watches unless told another), which blocks for at most its own
// 8 seconds and answers one JSON text that the caller frees with
// tb_string_free.
class BridgePairedWatchSource : public PairedWatchSource {
  public:
    using Call = char* (*)(const char* phoneUDID);
    BridgePairedWatchSource();
    explicit BridgePairedWatchSource(Call call) : call(call) {}

    std::vector<PairedWatch> watches(const std::string& phoneUDID) override;

    // What one answer of the bridge gives: the watches in order ("udid" a
    // non-empty text, else the entry is skipped), none for an answer that
    // is no JSON object; throws TolvaneError with the answer's "error" text.
    static std::vector<PairedWatch> fromAnswer(std::string_view answer);

  private:
    Call call;
};

}  // namespace tolvane
