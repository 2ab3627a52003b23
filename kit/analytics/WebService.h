#pragma once
// The vendor's web service: the base address a build names for it, which
// usage analytics and bug-report uploads share. This build names none, so
// nothing is ever sent to it; the paths of requests are appended to the
// address as path components.
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::WebService {

// The base address of this build, when it names a usable one.
std::optional<std::string> baseAddress();
// The entry as a base address: trimmed, without an unexpanded build
// variable ("$("), an http or https URL with a host, and no query or
// fragment (paths go after it).
std::optional<std::string> baseAddress(std::optional<std::string_view> entry);
// The address with the path ("api/bug-reports") as further components.
std::string appending(const std::string& address, std::string_view path);

}  // namespace tolvane::WebService
