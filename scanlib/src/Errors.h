#pragma once
// The failures of a scan, as typed exceptions whose what() is the one line the
// user is shown. Each keeps what the code that decides on the text needs: the
// failing system call and its errno here, the scanner's own status in the
// acquisition's errors (SaneErrors.h). Nothing here leaves the library: the
// export turns every one of them into its returned text.

#include <stdexcept>
#include <string>

namespace scanlib {

// Any failure the user is told about.
class ScanError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The scanner interface offers no device at all, or not the one the setting
// names.
class NoScannerError : public ScanError {
public:
    using ScanError::ScanError;
};

// The scanner stopped sending in the middle of a frame.
class StalledError : public ScanError {
public:
    using ScanError::ScanError;
};

// The scanner delivered an image this library cannot turn into a page.
class ImageError : public ScanError {
public:
    using ScanError::ScanError;
};

// Creating or writing the PDF file failed.
class OutputError : public ScanError {
public:
    OutputError(const std::string& what, const char* call, int error);
    int error() const { return error_; }
    const char* call() const { return call_; }

private:
    const char* call_;
    int error_;
};

}  // namespace scanlib
