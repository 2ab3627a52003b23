#pragma once
// The virtual iPhone's pasteboard and its service,
// "com.apple.coredevice.pasteboardservice": PULL answers the items (data
// inline or promised, as the host's policy asks), RESOLVE hands over one
// promised representation, SET replaces the items. The pasteboard lives in
// the device, so what one connection sets the next one reads.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appledevice/RemoteXpcServer.h"

namespace tolvane::appledevice {

// One item: its representations by type identifier, in order. A promised
// representation is sent only when asked for (RESOLVE) or when the policy
// resolves everything.
struct PasteboardRepresentation {
    std::string typeIdentifier;
    std::vector<std::uint8_t> bytes;
    bool promised = false;
    bool operator==(const PasteboardRepresentation&) const = default;
};
using PasteboardContent = std::vector<std::vector<PasteboardRepresentation>>;

class DevicePasteboard {
  public:
    // The general pasteboard's name.
    static constexpr const char* generalName = "general";

    DevicePasteboard();

    PasteboardContent items() const;
    // Replaces the items; the change count goes up.
    void setItems(PasteboardContent items);
    // One item with the text under the three text identifiers.
    void setText(const std::string& text);
    // The first item's plain text ("public.utf8-plain-text"), as a paste
    // takes it; nothing when no item has one.
    std::optional<std::string> text() const;
    std::int64_t changeCount() const;

  private:
    mutable std::mutex mutex_;
    PasteboardContent items_;
    std::int64_t changeCount_ = 0;
};

// The handler of one connection to the pasteboard service.
std::shared_ptr<RemoteXpcConnection::Handler> pasteboardHandler(DevicePasteboard& pasteboard);

}  // namespace tolvane::appledevice
