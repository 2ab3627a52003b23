#pragma once
// The failure of a byte stream (a socket, a TLS stream, a stream of the
// user-space TCP/IP stack). Its diagnostic form names the kind, which
// callers match: "Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" }"
// for an operating-system error, "Custom { kind: Other, error: \"adapter
// closed\" }" for one of our own with a text, "Kind(UnexpectedEof)" for a
// bare kind. what() is the message alone.
#include <stdexcept>
#include <string>
#include <system_error>

namespace tolvane::quellink {

class IoError : public std::runtime_error {
public:
    enum class Kind {
        NotFound,
        PermissionDenied,
        ConnectionRefused,
        ConnectionReset,
        ConnectionAborted,
        NotConnected,
        AddrInUse,
        AddrNotAvailable,
        BrokenPipe,
        AlreadyExists,
        WouldBlock,
        InvalidInput,
        InvalidData,
        TimedOut,
        WriteZero,
        Interrupted,
        Unsupported,
        UnexpectedEof,
        OutOfMemory,
        Other,
    };

    // One of our own, with a text ("adapter closed", "channel recv timeout").
    IoError(Kind kind, std::string message);
    // A bare kind ("early eof" is Kind(UnexpectedEof)).
    explicit IoError(Kind kind);
    // An operating-system error: errno, or an Asio error code.
    static IoError fromErrno(int code);
    static IoError fromErrorCode(const std::error_code& code);

    Kind kind() const noexcept { return kind_; }
    // The errno value of an operating-system error, else 0.
    int osCode() const noexcept { return osCode_; }
    std::string debugText() const;

    static const char* kindName(Kind kind) noexcept;
    static Kind kindOfErrno(int code) noexcept;

private:
    enum class Form { os, custom, simple };
    IoError(Form form, Kind kind, int osCode, std::string message);

    Form form_;
    Kind kind_;
    int osCode_ = 0;
};

}  // namespace tolvane::quellink
