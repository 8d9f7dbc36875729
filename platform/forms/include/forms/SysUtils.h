#pragma once
// The run-time library's text type and base exception.

#include <exception>
#include <string>

// Owned 8-bit text in the locale's codeset; it carries its length.
using AnsiString = std::string;

// The base of every exception that carries a message for the user.
class Exception : public std::exception {
public:
    explicit Exception(AnsiString message) : message_(std::move(message)) {}
    const AnsiString& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    AnsiString message_;
};
