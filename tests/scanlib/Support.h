#pragma once
// What the scanning library's tests share: temporary folders, scoped changes
// to the process's environment, private SANE configurations, running the
// command-line tools that check a PDF, and the images those tools write.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scantest {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it when the object goes away.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Sets (or, with nullopt, removes) environment variables and restores their
// old values when it goes away.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> changes);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Changes the working directory and changes it back when it goes away. SANE
// reads dll.conf from the working directory first when SANE_CONFIG_DIR is
// unset, so tests run in folders of their own.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const fs::path& folder);
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    fs::path previous_;
};

// A user's home with a documents folder, and the environment that points the
// library there; SANE uses the configuration folder given, or, when it is
// nullopt, the system's default configuration.
class UserHome {
public:
    explicit UserHome(std::optional<fs::path> saneConfig);

    const fs::path& home() const { return folder_.path(); }
    fs::path documents() const { return folder_.path() / "Documents"; }

    // The files in the documents folder, hidden ones included.
    std::vector<fs::path> DocumentFiles() const;

private:
    TempFolder folder_;
    ScopedWorkingDirectory workingDirectory_;
    ScopedEnvironment environment_;
};

// A private SANE configuration: dll.conf naming the backends, and the test
// backend's test.conf as the library's own configuration sets it, with some
// keys replaced.
using TestOptions = std::map<std::string, std::string>;

class SaneConfig {
public:
    explicit SaneConfig(const TestOptions& testOptions = {}, const std::vector<std::string>& backends = {"test"});
    const fs::path& path() const { return folder_.path(); }

private:
    TempFolder folder_;
};

// The library's own configuration folder, scanlib/sane.d.
fs::path LibraryConfig();

struct CommandResult {
    int status = -1;     // the exit status, or -1 when it did not exit normally
    std::string output;  // standard output and standard error together
};

// Runs a program found on PATH with the C locale and returns its outcome; a
// program still running after `limit` is killed and reported as failed.
CommandResult RunTool(const std::vector<std::string>& argv, std::chrono::seconds limit = std::chrono::seconds(120));

// Runs scanimage for the test device, writing its page to `output` as a PNM
// file, and returns its outcome as RunTool does.
CommandResult RunScanimage(const fs::path& output);

// The page size that pdfinfo reports for a PDF, in points, or nothing.
struct PageSize {
    double width = 0;
    double height = 0;
};
std::optional<PageSize> PdfPageSize(const fs::path& pdf);

// An image read from a PNM file (P4, P5 or P6, 8 or 16 bits), as 8-bit RGB.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};
RgbImage ReadPnm(const fs::path& file);

// The only image embedded in a PDF, as pdfimages writes it.
RgbImage EmbeddedImage(const fs::path& pdf, const fs::path& scratch);

// An image's samples at their own depth, 8 or 16 bits, row after row.
struct SampleImage {
    int width = 0;
    int height = 0;
    int channels = 0;
    int maximum = 0;  // 255 or 65535
    std::vector<std::uint16_t> samples;
};

// A P5 or P6 file as scanimage writes it.
SampleImage ReadPnmSamples(const fs::path& file);

// The only image embedded in a PDF, Flate-compressed, at its own depth.
SampleImage EmbeddedSamples(const fs::path& pdf);

// The number of entries in /proc/self/fd and /proc/self/task.
std::size_t OpenDescriptors();
std::size_t Threads();

// The path at the end of a success text ("..., saved as PATH"), or nothing.
std::optional<fs::path> SavedPath(const std::string& text);

}  // namespace scantest
