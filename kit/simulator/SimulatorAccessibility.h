#pragma once
// One accessibility reading of a simulator: the elements it is made of, the
// failures a reading can end in with the sentences agents see, the decoding
// of the native reader's element dictionaries, and the two blocking
// operations the simulator back end uses (read every element of the app in
// front, ask which process is in front), both run on one serial queue.
// The names of element types and trait bits that the tree builder uses live
// here too.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/Geometry.h"
#include "private/PlatformError.h"
#include "private/XpcValue.h"

namespace tolvane::priv {
class Device;
class SimulatorPlatform;
}  // namespace tolvane::priv

namespace tolvane {
class SimDevice;
}

namespace tolvane::SimulatorAccessibility {

// One accessibility element as the simulator reports it.
struct Element {
    std::optional<std::string> role;        // "AXButton"
    std::optional<std::string> subrole;     // "AXSecureTextField"
    std::optional<std::string> label;       // the element's description
    std::optional<std::string> value;       // its value as text
    std::optional<std::string> identifier;  // the app's accessibility identifier
    std::optional<std::string> help;
    std::optional<std::string> placeholder;
    std::optional<tolvane::Rect> frame;     // screen points
    bool isEnabled = true;
    bool isSelected = false;
    bool isFocused = false;
    std::optional<std::int64_t> parent;     // index of the parent element in the reading
    std::int64_t depth = 0;                 // 0 for the application element
    std::optional<std::int64_t> pid;        // only the application element carries it
    std::optional<std::int64_t> automationType;
    std::optional<std::uint64_t> traits;
    std::optional<tolvane::Point> activationPoint;
    std::optional<std::int64_t> headingLevel;
    std::optional<std::string> url;

    // Decodes one element dictionary of the native reader. Numbers may be
    // any of the value's number types (booleans count as 0 and 1); a value
    // of another type counts as missing.
    static Element fromDictionary(const priv::XpcValue& dictionary);

    bool operator==(const Element&) const = default;
};

struct Reading {
    // The application element first, then depth first, then disconnected
    // roots and the focused element as the reader adds them.
    std::vector<Element> elements;
    std::int64_t truncated = 0;  // work items left unread because of the element limit

    bool operator==(const Reading&) const = default;
};

class Failure : public std::exception {
public:
    // In this order.
    enum class Kind { unavailable, failed, noApplication, notAnswering };

    static Failure unavailable(std::string reason) { return Failure(Kind::unavailable, std::move(reason)); }
    static Failure failed(std::string reason) { return Failure(Kind::failed, std::move(reason)); }
    static Failure noApplication() { return Failure(Kind::noApplication, {}); }
    static Failure notAnswering() { return Failure(Kind::notAnswering, {}); }
    // The failure a native reader's error stands for; nothing: "no answer".
    static Failure fromError(const std::optional<priv::PlatformError>& error);

    Kind kind() const { return kind_; }
    // The reason of unavailable and failed; empty for the others.
    const std::string& reason() const { return reason_; }
    // The sentence for an agent, naming the device.
    std::string message(std::string_view deviceName) const;
    const char* what() const noexcept override;

    bool operator==(const Failure& other) const { return kind_ == other.kind_ && reason_ == other.reason_; }

private:
    Failure(Kind kind, std::string reason);
    Kind kind_;
    std::string reason_;
    std::string what_;
};

// The element limit and the time one request may wait, as every reading
// uses them.
inline constexpr std::int64_t elementLimit = 3000;
inline constexpr double requestTimeout = 3;

// The serial queue "tolvane.simulator-accessibility" that every reading and
// frontmost query of the process runs on, one at a time in order.
DispatchQueue& queue();

// Every element of the app in front of the device; blocks the caller while
// the work runs on queue(). Throws Failure.
Reading read(const SimDevice& device, bool focusEngine);
// The process id (above 0) of the app in front. Throws Failure.
std::int32_t frontmostProcess(const SimDevice& device);

// The same on a given platform rather than the process's.
Reading read(const std::shared_ptr<priv::SimulatorPlatform>& platform, const std::shared_ptr<priv::Device>& device,
             bool focusEngine);
std::int32_t frontmostProcess(const std::shared_ptr<priv::SimulatorPlatform>& platform,
                              const std::shared_ptr<priv::Device>& device);

// ---- Names the tree builder gives

// The names of the set trait bits, in the order of the bits' table.
std::vector<std::string> traitNames(std::uint64_t traits);
// The type name by the roles table; a missing role or subrole counts as "".
std::string typeName(const std::optional<std::string>& role, const std::optional<std::string>& subrole);
// The type name of an element: its automation type, else its traits, else
// its role, else a few traits more; "Other" when nothing names it.
std::string typeName(const Element& element);

}  // namespace tolvane::SimulatorAccessibility
