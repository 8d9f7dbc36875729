#pragma once
// The failures of a scan through TWAIN, as typed exceptions whose what() is
// the one line the user is shown, naming the scanner (the source's product
// name) wherever one is known. A refusal of the scanner's keeps TWAIN's
// condition code, and its text says what the code means (ConditionText).
// Besides these, the acquisition throws the kinds of Errors.h:
// NoScannerError when there is no source at all or not the one the setting
// names, ImageError for a page in a form the library cannot store.

#include <cstdint>
#include <string>

#include "Errors.h"

namespace scanlib {

// The TWAIN data source manager is missing, unusable, or cannot be opened.
class ManagerError : public ScanError {
public:
    using ScanError::ScanError;
};

// The scanner refused an operation: to open, to take a setting, to start
// scanning, to describe its page.
class SourceError : public ScanError {
public:
    SourceError(const std::string& what, std::uint16_t condition) : ScanError(what), condition_(condition) {}
    // "Scanner <device> <refused>: <what the condition means>.", for example
    // "Scanner X could not be opened: the scanner reported an error (TWAIN
    // condition code 5)."
    SourceError(const std::string& device, const std::string& refused, std::uint16_t condition);
    std::uint16_t condition() const { return condition_; }

private:
    std::uint16_t condition_;
};

// The transfer of the page failed before its last row.
class TransferError : public SourceError {
public:
    using SourceError::SourceError;
};

// The scan was cancelled at the scanner, or the scanner asked to be closed.
class CancelledError : public ScanError {
public:
    using ScanError::ScanError;
};

// The scanner said nothing of a page within the wait's bound.
class PageTimeoutError : public ScanError {
public:
    using ScanError::ScanError;
};

// The thread was told to quit (WM_QUIT) while the scan waited for the page.
// The request has been posted again, with its exit code, when this arrives.
class QuitError : public ScanError {
public:
    QuitError(const std::string& what, int exitCode) : ScanError(what), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

// What a TWAIN condition code means, in the user's words, followed by the
// code: "the paper is jammed (TWAIN condition code 20)".
std::string ConditionText(std::uint16_t condition);

}  // namespace scanlib
