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

// The product's registry value cannot be read (installation check).
DRAVENOR_DECLARE_EXCEPTION(RegistryError, Exception);
// A server could not be reached or its answer could not be read (download).
DRAVENOR_DECLARE_EXCEPTION(NetworkError, Exception);
// The server closed the connection before an answer's first header line.
DRAVENOR_DECLARE_EXCEPTION(ConnectionClosed, NetworkError);
// No answer data arrived within the read timeout, or it came too slowly.
DRAVENOR_DECLARE_EXCEPTION(ReadTimeout, NetworkError);
// An answer line longer than the client reads.
DRAVENOR_DECLARE_EXCEPTION(LineTooLong, NetworkError);
// A successful answer whose head the server cut short by closing.
DRAVENOR_DECLARE_EXCEPTION(IncompleteAnswer, NetworkError);
// An answer head or body beyond its limit.
DRAVENOR_DECLARE_EXCEPTION(AnswerTooLarge, NetworkError);
// The target file cannot be created or replaced, or does not take every byte.
DRAVENOR_DECLARE_EXCEPTION(FileCreateError, Exception);
DRAVENOR_DECLARE_EXCEPTION(FileWriteError, Exception);
// One of the update pass's own checks failed.
DRAVENOR_DECLARE_EXCEPTION(UpdateError, Exception);

// The package's signature check refused it: the message is the error box's;
// RefusedBy() names the gate and the rule that refused, for the event log,
// so that a tampered package can be told from a wrong pin.
class SignatureRefused : public UpdateError {
public:
    SignatureRefused(std::string message, std::string refusedBy)
        : UpdateError(std::move(message)), refusedBy_(std::move(refusedBy)) {}
    const std::string& RefusedBy() const noexcept { return refusedBy_; }

private:
    std::string refusedBy_;
};

// The user closed the window while the pass waited for the network: not a
// failure, so it is no Exception (nothing shows it); every layer lets it pass.
class UpdateCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// A socket call failed; Code() is the system's error code.
class SocketError : public NetworkError {
public:
    SocketError(int code, std::string message) : NetworkError(std::move(message)), code_(code) {}
    int Code() const noexcept { return code_; }

private:
    int code_;
};

// The server answered with a status other than success; the message is its status line.
class HttpStatusError : public NetworkError {
public:
    HttpStatusError(int status, std::string statusLine) : NetworkError(std::move(statusLine)), status_(status) {}
    int Status() const noexcept { return status_; }

private:
    int status_;
};

}  // namespace dravenor::core
