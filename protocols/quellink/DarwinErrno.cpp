#include "DarwinErrno.h"

#include <array>

#include <fmt/format.h>

namespace tolvane::quellink::darwinErrno {

namespace {

// Darwin's error numbers, code 1 first: the name of code N is at N - 1.
constexpr std::array<std::string_view, 107> darwinErrnoNames = {
    "EPERM",        "ENOENT",          "ESRCH",           "EINTR",         "EIO",          "ENXIO",
    "E2BIG",        "ENOEXEC",         "EBADF",           "ECHILD",        "EDEADLK",      "ENOMEM",
    "EACCES",       "EFAULT",          "ENOTBLK",         "EBUSY",         "EEXIST",       "EXDEV",
    "ENODEV",       "ENOTDIR",         "EISDIR",          "EINVAL",        "ENFILE",       "EMFILE",
    "ENOTTY",       "ETXTBSY",         "EFBIG",           "ENOSPC",        "ESPIPE",       "EROFS",
    "EMLINK",       "EPIPE",           "EDOM",            "ERANGE",        "EAGAIN",       "EINPROGRESS",
    "EALREADY",     "ENOTSOCK",        "EDESTADDRREQ",    "EMSGSIZE",      "EPROTOTYPE",   "ENOPROTOOPT",
    "EPROTONOSUPPORT", "ESOCKTNOSUPPORT", "ENOTSUP",      "EPFNOSUPPORT",  "EAFNOSUPPORT", "EADDRINUSE",
    "EADDRNOTAVAIL", "ENETDOWN",       "ENETUNREACH",     "ENETRESET",     "ECONNABORTED", "ECONNRESET",
    "ENOBUFS",      "EISCONN",         "ENOTCONN",        "ESHUTDOWN",     "ETOOMANYREFS", "ETIMEDOUT",
    "ECONNREFUSED", "ELOOP",           "ENAMETOOLONG",    "EHOSTDOWN",     "EHOSTUNREACH", "ENOTEMPTY",
    "EPROCLIM",     "EUSERS",          "EDQUOT",          "ESTALE",        "EREMOTE",      "EBADRPC",
    "ERPCMISMATCH", "EPROGUNAVAIL",    "EPROGMISMATCH",   "EPROCUNAVAIL",  "ENOLCK",       "ENOSYS",
    "EFTYPE",       "EAUTH",           "ENEEDAUTH",       "EPWROFF",       "EDEVERR",      "EOVERFLOW",
    "EBADEXEC",     "EBADARCH",        "ESHLIBVERS",      "EBADMACHO",     "ECANCELED",    "EIDRM",
    "ENOMSG",       "EILSEQ",          "ENOATTR",         "EBADMSG",       "EMULTIHOP",    "ENODATA",
    "ENOLINK",      "ENOSR",           "ENOSTR",          "EPROTO",        "ETIME",        "EOPNOTSUPP",
    "ENOPOLICY",    "ENOTRECOVERABLE", "EOWNERDEAD",      "EQFULL",        "ENOTCAPABLE",
};

}  // namespace

std::optional<std::string_view> errnoName(std::int64_t code) {
    if (code < 1 || code > static_cast<std::int64_t>(darwinErrnoNames.size())) return std::nullopt;
    return darwinErrnoNames[static_cast<std::size_t>(code - 1)];
}

std::string describeErrno(std::int64_t code) {
    if (auto name = errnoName(code)) return fmt::format("{} ({})", *name, code);
    return fmt::format("errno {}", code);
}

}  // namespace tolvane::quellink::darwinErrno
