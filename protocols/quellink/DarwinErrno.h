#pragma once
// The names of the error numbers a device reports (Darwin's, codes 1 to
// 107), for failure texts: describeErrno(2) is "ENOENT (2)".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::quellink::darwinErrno {

// The symbolic name of a Darwin error number, or nothing outside 1 to 107.
std::optional<std::string_view> errnoName(std::int64_t code);
// "ENOENT (2)", or "errno 108" for a code without a name.
std::string describeErrno(std::int64_t code);

}  // namespace tolvane::quellink::darwinErrno
