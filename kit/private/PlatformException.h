#pragma once
// The one kind of failure the simulator platform raises from inside its own
// calls (a refused message, a missing object, a device gone mid-call). Code
// that calls into the platform runs those calls through catchPlatformException
// and turns what it catches into an error of its own.
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace tolvane::priv {

struct PlatformException : std::exception {
    PlatformException(std::string name, std::string reason) : name(std::move(name)), reason(std::move(reason)) {}
    const char* what() const noexcept override { return reason.empty() ? name.c_str() : reason.c_str(); }
    std::string name;    // the kind, "NSInvalidArgumentException" style; never empty
    std::string reason;  // may be empty
};

// Runs `body`; a PlatformException it raises is caught and handed back in
// the box. Anything else it throws passes through unchanged.
inline std::optional<PlatformException> catchPlatformException(const std::function<void()>& body) {
    try {
        body();
    } catch (const PlatformException& caught) {
        return caught;
    }
    return std::nullopt;
}

}  // namespace tolvane::priv
