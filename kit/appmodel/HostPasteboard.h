#pragma once
// The computer's pasteboard as the app writes to it: a picture or a text
// replaces what it held. The general pasteboard of a run is kept in the
// process unless the shell installs one that reaches the desktop's
// clipboard (a headless run has none).
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "media/RGBAImage.h"

namespace tolvane {

class HostPasteboard {
public:
    virtual ~HostPasteboard() = default;
    virtual void clearContents() = 0;
    virtual void writeImage(std::shared_ptr<const RGBAImage> image) = 0;
    virtual void writeString(const std::string& text) = 0;

    // The run's general pasteboard; setGeneral(nullptr) goes back to the
    // in-process one.
    static std::shared_ptr<HostPasteboard> general();
    static void setGeneral(std::shared_ptr<HostPasteboard> pasteboard);
};

// A pasteboard held in memory: what was written last, until cleared.
class MemoryPasteboard : public HostPasteboard {
public:
    void clearContents() override;
    void writeImage(std::shared_ptr<const RGBAImage> image) override;
    void writeString(const std::string& text) override;

    std::shared_ptr<const RGBAImage> image() const;
    std::optional<std::string> string() const;
    // Times the contents were cleared.
    int clears() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const RGBAImage> image_;
    std::optional<std::string> string_;
    int clears_ = 0;
};

}  // namespace tolvane
