// Failures of the engine and of the layers around it. Every failure is one of these
// exceptions, carrying a message for a person: what failed and on which file.
#pragma once

#include <exception>
#include <string>

namespace quorvane {

class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : message_(std::move(message)) {}

    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

// A file that could not be opened or created. Besides its message, whose text is fixed,
// it may carry the reason in words ("no such file", "permission denied", ...); empty
// where none is known.
class EFileError : public Exception {
  public:
    explicit EFileError(std::string message, std::string reason = {})
        : Exception(std::move(message)), reason_(std::move(reason)) {}

    const std::string& Reason() const noexcept { return reason_; }

  private:
    std::string reason_;
};

// A file could not be opened for reading: "Cannot open file <path>".
class EFOpenError : public EFileError {
  public:
    using EFileError::EFileError;
};

// A file could not be created: "Cannot create file <path>".
class EFCreateError : public EFileError {
  public:
    using EFileError::EFileError;
};

// A character index outside a string: "Range check error".
class ERangeError : public Exception {
  public:
    using Exception::Exception;
};

// The message with its reason, "<message> (<reason>)", where the exception carries one;
// the message alone otherwise. For the command line; the window shows Message() only.
inline std::string Explained(const std::string& message, const std::string& reason) {
    return reason.empty() ? message : message + " (" + reason + ")";
}

inline std::string Explained(const Exception& e) {
    const auto* file = dynamic_cast<const EFileError*>(&e);
    return Explained(e.Message(), file != nullptr ? file->Reason() : std::string());
}

}  // namespace quorvane
