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
    // Adds to the message what a reader must also know, such as what the run had already
    // done when it failed; the exception keeps its type when rethrown.
    void Extend(const std::string& more) { message_ += more; }

  private:
    std::string message_;
};

// A file could not be opened for reading: "Cannot open file <path>".
class EFOpenError : public Exception {
  public:
    using Exception::Exception;
};

// A file could not be created: "Cannot create file <path>".
class EFCreateError : public Exception {
  public:
    using Exception::Exception;
};

// A character index outside a string: "Range check error".
class ERangeError : public Exception {
  public:
    using Exception::Exception;
};

}  // namespace quorvane
