#include "IoError.h"

#include <cerrno>
#include <cstring>

#include <asio/error.hpp>

#include "DebugText.h"

namespace tolvane::quellink {

namespace {

std::string quoted(const std::string& text) { return debugQuoted(text); }

}  // namespace

IoError::IoError(Form form, Kind kind, int osCode, std::string message)
    : std::runtime_error(std::move(message)), form_(form), kind_(kind), osCode_(osCode) {}

IoError::IoError(Kind kind, std::string message) : IoError(Form::custom, kind, 0, std::move(message)) {}

IoError::IoError(Kind kind) : IoError(Form::simple, kind, 0, kindName(kind)) {}

IoError IoError::fromErrno(int code) { return IoError(Form::os, kindOfErrno(code), code, std::strerror(code)); }

IoError IoError::fromErrorCode(const std::error_code& code) {
    if (code == asio::error::eof) return IoError(Kind::UnexpectedEof);
    if (code.category() == std::system_category() || code.category() == asio::system_category())
        return fromErrno(code.value());
    if (code == asio::error::operation_aborted) return IoError(Kind::Interrupted, code.message());
    return IoError(Kind::Other, code.message());
}

std::string IoError::debugText() const {
    switch (form_) {
        case Form::os:
            return "Os { code: " + std::to_string(osCode_) + ", kind: " + kindName(kind_) +
                   ", message: " + quoted(what()) + " }";
        case Form::custom:
            return std::string("Custom { kind: ") + kindName(kind_) + ", error: " + quoted(what()) + " }";
        case Form::simple:
            break;
    }
    return std::string("Kind(") + kindName(kind_) + ")";
}

const char* IoError::kindName(Kind kind) noexcept {
    switch (kind) {
        case Kind::NotFound: return "NotFound";
        case Kind::PermissionDenied: return "PermissionDenied";
        case Kind::ConnectionRefused: return "ConnectionRefused";
        case Kind::ConnectionReset: return "ConnectionReset";
        case Kind::ConnectionAborted: return "ConnectionAborted";
        case Kind::NotConnected: return "NotConnected";
        case Kind::AddrInUse: return "AddrInUse";
        case Kind::AddrNotAvailable: return "AddrNotAvailable";
        case Kind::BrokenPipe: return "BrokenPipe";
        case Kind::AlreadyExists: return "AlreadyExists";
        case Kind::WouldBlock: return "WouldBlock";
        case Kind::InvalidInput: return "InvalidInput";
        case Kind::InvalidData: return "InvalidData";
        case Kind::TimedOut: return "TimedOut";
        case Kind::WriteZero: return "WriteZero";
        case Kind::Interrupted: return "Interrupted";
        case Kind::Unsupported: return "Unsupported";
        case Kind::UnexpectedEof: return "UnexpectedEof";
        case Kind::OutOfMemory: return "OutOfMemory";
        case Kind::Other: return "Other";
    }
    return "Other";
}

IoError::Kind IoError::kindOfErrno(int code) noexcept {
    switch (code) {
        case ENOENT: return Kind::NotFound;
        case EACCES:
        case EPERM: return Kind::PermissionDenied;
        case ECONNREFUSED: return Kind::ConnectionRefused;
        case ECONNRESET: return Kind::ConnectionReset;
        case ECONNABORTED: return Kind::ConnectionAborted;
        case ENOTCONN: return Kind::NotConnected;
        case EADDRINUSE: return Kind::AddrInUse;
        case EADDRNOTAVAIL: return Kind::AddrNotAvailable;
        case EPIPE: return Kind::BrokenPipe;
        case EEXIST: return Kind::AlreadyExists;
        case EAGAIN: return Kind::WouldBlock;
        case EINVAL: return Kind::InvalidInput;
        case ETIMEDOUT: return Kind::TimedOut;
        case EINTR: return Kind::Interrupted;
        case ENOSYS:
        case EOPNOTSUPP: return Kind::Unsupported;
        case ENOMEM: return Kind::OutOfMemory;
        default: return Kind::Other;
    }
}

}  // namespace tolvane::quellink
