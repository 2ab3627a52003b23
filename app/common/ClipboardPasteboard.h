#pragma once
// The general pasteboard of the windowed app: the desktop's clipboard, so
// that a copied screen or link can be pasted in any other program. Writes
// from another thread reach the clipboard on the main thread.
//
//   HostPasteboard::setGeneral(std::make_shared<ClipboardPasteboard>());
#include "appmodel/HostPasteboard.h"

namespace tolvane {

class ClipboardPasteboard : public HostPasteboard {
  public:
    void clearContents() override;
    void writeImage(std::shared_ptr<const RGBAImage> image) override;
    void writeString(const std::string& text) override;
};

}  // namespace tolvane
