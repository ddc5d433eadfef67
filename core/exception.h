#pragma once
// The one error style of the update steps and the layers below them: an
// exception that carries the message the user will read in the error box.
// Messages are UTF-8.
#include <exception>
#include <string>
#include <utility>

namespace dravenor::core {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

#define DRAVENOR_DECLARE_EXCEPTION(Name, Base) \
    class Name : public Base {                 \
    public:                                    \
        using Base::Base;                      \
    }

// Registry reading (installation check).
DRAVENOR_DECLARE_EXCEPTION(ERegistryException, Exception);
// Network and HTTP (download).
DRAVENOR_DECLARE_EXCEPTION(EIdException, Exception);
DRAVENOR_DECLARE_EXCEPTION(EIdConnClosedGracefully, EIdException);
DRAVENOR_DECLARE_EXCEPTION(EIdReadTimeout, EIdException);
DRAVENOR_DECLARE_EXCEPTION(EIdMaxLineLengthExceeded, EIdException);
DRAVENOR_DECLARE_EXCEPTION(EIdUndefinedSituation, EIdException);
// An answer head or body beyond its limit.
DRAVENOR_DECLARE_EXCEPTION(EIdResponseTooLarge, EIdException);
// Memory buffer and file streams (download).
DRAVENOR_DECLARE_EXCEPTION(EOutOfMemory, Exception);
DRAVENOR_DECLARE_EXCEPTION(EFCreateError, Exception);
DRAVENOR_DECLARE_EXCEPTION(EWriteError, Exception);
// Our own checks in the update steps.
DRAVENOR_DECLARE_EXCEPTION(EUpdateError, Exception);

// The user closed the window while the pass waited for the network: not a
// failure, so it is no Exception (nothing shows it); every layer lets it pass.
class EUpdateCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

class EIdSocketError : public EIdException {
public:
    EIdSocketError(int code, std::string message) : EIdException(std::move(message)), code_(code) {}
    int Code() const noexcept { return code_; }

private:
    int code_;
};

class EIdHTTPProtocolException : public EIdException {
public:
    EIdHTTPProtocolException(int status, std::string statusLine)
        : EIdException(std::move(statusLine)), status_(status) {}
    int Status() const noexcept { return status_; }

private:
    int status_;
};

}  // namespace dravenor::core
