#pragma once
// The answer that shows an agent a screen's accessibility tree: a header
// that names the app, the screen size and the screen's hash, with what the
// agent should know about the reading (controls only, a quick pass, possibly
// out of date, covered by something), then the listing with refs; and, when
// the screen shows a system prompt, a second piece saying who answers it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "foundation/Geometry.h"
#include "mcp/MCPContent.h"

namespace tolvane {

class MCPCall;
struct DeviceRecord;

namespace TolvaneTools {

// The size a reading is listed for: the tree's own size, else the engine's.
Size listingScreenSize(const AccessibilityTree& tree, Size engineSize);

// With a prefix the header begins with it and ": ". A call that wants data
// also gets the listing as its structured record. Never fails.
std::vector<MCPContent> listingAnswer(const AccessibilityTree& tree, const DeviceRecord& device,
                                      const AccessibilityTree::ListOptions& options, Size screen,
                                      const std::optional<std::string>& prefix,
                                      const std::shared_ptr<MCPCall>& call);

}  // namespace TolvaneTools
}  // namespace tolvane
