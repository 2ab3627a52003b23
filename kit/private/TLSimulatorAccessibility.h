#pragma once
// The native layer that reads a simulator's accessibility elements through
// the platform's accessibility translator: it checks once that the pieces it
// needs are there, reads every element of the app in front into plain
// dictionaries (one per element, in reading order, each naming its parent
// by index), and says which process is in front.
//
// Every request a read causes is routed through the read's own token and
// waits at most the request time-out; once one runs out, the read is marked
// timed out and every later request answers empty at once. A read is also
// bounded by its element limit and by 400 hit tests.
//
// Errors have the domain TLSimulatorAccessibilityErrorDomain:
//   1 the translation interface is unavailable (the missing piece)
//   2 "the simulator named no app in front"
//   3 "the simulator didn't answer" (asking for the app in front),
//     "the simulator stopped answering" (later)
//   4 the platform raised an exception (its reason, else its name)
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "private/PlatformError.h"
#include "private/XpcValue.h"

namespace tolvane::priv {

class Device;
class SimulatorPlatform;

inline constexpr const char* TLSimulatorAccessibilityErrorDomain = "TLSimulatorAccessibility";

// The first missing piece ("AXPTranslator is missing", ...), or nothing when
// all are there. Worked out once per platform and kept for its life.
std::optional<std::string> TLSimulatorAccessibilityUnavailableReason(const std::shared_ptr<SimulatorPlatform>& platform);

// The element dictionaries in reading order, or nothing with `error` set.
// `truncated` gets the work items left unread because of `limit`.
std::optional<std::vector<XpcValue>> TLReadSimulatorAccessibility(const std::shared_ptr<SimulatorPlatform>& platform,
                                                                  const std::shared_ptr<Device>& device,
                                                                  std::int64_t limit, bool focusEngine,
                                                                  std::int64_t* truncated,
                                                                  std::optional<PlatformError>* error,
                                                                  double requestTimeout);

// The process id of the app in front, or 0 with `error` set.
std::int32_t TLSimulatorFrontmostProcess(const std::shared_ptr<SimulatorPlatform>& platform,
                                         const std::shared_ptr<Device>& device, std::optional<PlatformError>* error,
                                         double requestTimeout);

// The same, on the process's platform (simulatorPlatform()).
std::optional<std::string> TLSimulatorAccessibilityUnavailableReason();
std::optional<std::vector<XpcValue>> TLReadSimulatorAccessibility(const std::shared_ptr<Device>& device,
                                                                  std::int64_t limit, bool focusEngine,
                                                                  std::int64_t* truncated,
                                                                  std::optional<PlatformError>* error,
                                                                  double requestTimeout);
std::int32_t TLSimulatorFrontmostProcess(const std::shared_ptr<Device>& device, std::optional<PlatformError>* error,
                                         double requestTimeout);

}  // namespace tolvane::priv
