#include "Support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace scantest {

namespace {

std::size_t Entries(const char* folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++count;
    return count;
}

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// Skips blanks and comments between the fields of a PNM header.
void SkipSpace(std::istream& in)
{
    while (true) {
        const int c = in.peek();
        if (c == '#')
            in.ignore(1 << 20, '\n');
        else if (std::isspace(c))
            in.get();
        else
            return;
    }
}

// The header of a PNM file, as far as the readers below need it.
struct PnmHeader {
    std::string magic;
    int width = 0;
    int height = 0;
    int maximum = 1;  // P4 has none

    int channels() const { return magic == "P6" ? 3 : 1; }

    // The bytes of the image after the header.
    std::size_t dataBytes() const
    {
        if (magic == "P4")
            return (static_cast<std::size_t>(width) + 7) / 8 * height;
        return static_cast<std::size_t>(width) * height * channels() * (maximum > 255 ? 2 : 1);
    }
};

// Reads the header up to the single blank before the image; false on a
// file that is no PNM file, or not yet a whole header.
bool ReadPnmHeader(std::istream& in, PnmHeader& header)
{
    in >> header.magic;
    SkipSpace(in);
    in >> header.width;
    SkipSpace(in);
    in >> header.height;
    if (header.magic != "P4") {
        SkipSpace(in);
        in >> header.maximum;
    }
    in.get();
    return in && header.width > 0 && header.height > 0 &&
           (header.magic == "P4" || header.magic == "P5" || header.magic == "P6");
}

// Whether the PNM file holds its whole image.
bool PnmComplete(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    PnmHeader header;
    if (!ReadPnmHeader(in, header))
        return false;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return !error && size >= static_cast<std::uintmax_t>(in.tellg()) + header.dataBytes();
}

}  // namespace

TempFolder::TempFolder()
{
    std::string pattern = (fs::temp_directory_path() / "scanlib-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = fs::canonical(pattern);
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

ScopedEnvironment::ScopedEnvironment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> changes)
{
    for (const auto& [name, value] : changes) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
}

ScopedEnvironment::~ScopedEnvironment()
{
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const fs::path& folder) : previous_(fs::current_path())
{
    fs::current_path(folder);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory()
{
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

UserHome::UserHome(std::optional<fs::path> saneConfig)
    : workingDirectory_((fs::create_directory(folder_.path() / "Documents"), folder_.path())),
      environment_({{"HOME", folder_.path().string()},
                    {"XDG_CONFIG_HOME", (folder_.path() / ".config").string()},
                    {"XDG_DOCUMENTS_DIR", std::nullopt},
                    {"QUILMET_DEVICE", std::nullopt},
                    {"SANE_CONFIG_DIR", saneConfig ? std::optional<std::string>(saneConfig->string()) : std::nullopt}})
{}

std::vector<fs::path> UserHome::DocumentFiles() const
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(documents()))
        files.push_back(entry.path());
    return files;
}

SaneConfig::SaneConfig(const TestOptions& testOptions, const std::vector<std::string>& backends)
{
    std::ofstream dll(folder_.path() / "dll.conf");
    for (const std::string& backend : backends)
        dll << backend << '\n';

    std::map<std::string, std::string> options = testOptions;
    std::ifstream base(LibraryConfig() / "test.conf");
    std::ofstream test(folder_.path() / "test.conf");
    for (std::string line; std::getline(base, line);) {
        const std::string key = line.substr(0, line.find(' '));
        if (const auto replaced = options.find(key); replaced != options.end()) {
            test << key << ' ' << replaced->second << '\n';
            options.erase(replaced);
        } else {
            test << line << '\n';
        }
    }
    for (const auto& [key, value] : options)
        test << key << ' ' << value << '\n';
}

fs::path LibraryConfig()
{
    return SCANLIB_SANE_CONFIG_DIR;
}

namespace {

// How a child ended: by itself, still running once its work was done and the
// grace after it had passed, or still running at the limit.
enum class Ending { Exited, Done, Late };

constexpr auto kGraceAfterDone = std::chrono::seconds(5);

// Waits on the child's pidfd, asking `done` (if given) every tenth of a second.
Ending AwaitEnd(int exited, std::chrono::seconds limit, const std::function<bool()>& done)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    std::optional<Clock::time_point> doneAt;
    pollfd ending{exited, POLLIN, 0};
    while (::poll(&ending, 1, 100) != 1) {
        const Clock::time_point now = Clock::now();
        if (!doneAt && done && done())
            doneAt = now;
        if (doneAt && now >= *doneAt + kGraceAfterDone)
            return Ending::Done;
        if (now >= deadline)
            return Ending::Late;
    }
    return Ending::Exited;
}

// Runs a program found on PATH with the C locale; a program still running
// after `limit` is killed and reported as failed, and one still running
// a while after `done` turned true is killed and reported as done.
CommandResult RunToolUntil(const std::vector<std::string>& argv, std::chrono::seconds limit,
                           const std::function<bool()>& done)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);

    std::vector<std::string> environment{"LC_ALL=C", "PATH=/usr/bin:/bin"};
    for (const char* keep : {"SANE_CONFIG_DIR", "HOME"})
        if (const char* value = std::getenv(keep))
            environment.push_back(std::string(keep) + "=" + value);
    std::vector<char*> args, env;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const std::string& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);

    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return {-1, argv[0] + ": " + std::strerror(spawned)};
    }

    // The output is read on a thread of its own, so that a full pipe cannot
    // stall the child while this one waits for its end with a deadline.
    std::string output;
    std::thread reader([&] { output = ReadAll(pipeEnds[0]); });
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    const Ending end = exited >= 0 ? AwaitEnd(exited, limit, done) : Ending::Late;
    if (end != Ending::Exited)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (exited >= 0)
        ::close(exited);
    reader.join();
    ::close(pipeEnds[0]);
    if (end == Ending::Done)
        return {0, output + "\n(ended by the test once its work was done)"};
    if (end == Ending::Late || !WIFEXITED(status))
        return {-1, output};
    return {WEXITSTATUS(status), output};
}

}  // namespace

CommandResult RunTool(const std::vector<std::string>& argv, std::chrono::seconds limit)
{
    return RunToolUntil(argv, limit, {});
}

// scanimage can hang in its sane_exit after it has written the whole image:
// libsane cancels the test backend's reader thread, and the dynamic linker's
// lock it held is then never given back, so dlclose waits forever (seen in
// about half of the runs of the A4 colour page with Debian 12's C library
// 2.36-9+deb12u15). A scanimage that has written its whole image and still
// runs five seconds later has done its part.
CommandResult RunScanimage(const fs::path& output)
{
    return RunToolUntil({"scanimage", "-d", "test:0", "--format=pnm", "-o", output.string()}, std::chrono::seconds(120),
                        [&] { return PnmComplete(output); });
}

std::optional<PageSize> PdfPageSize(const fs::path& pdf)
{
    const CommandResult info = RunTool({"pdfinfo", pdf.string()});
    std::smatch match;
    static const std::regex size(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)");
    if (info.status != 0 || !std::regex_search(info.output, match, size))
        return std::nullopt;
    return PageSize{std::stod(match[1]), std::stod(match[2])};
}

RgbImage ReadPnm(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    PnmHeader header;
    if (!ReadPnmHeader(in, header))
        throw std::runtime_error("not a PNM file: " + file.string());
    const std::string& magic = header.magic;
    const int width = header.width, height = header.height;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());

    RgbImage image{width, height, {}};
    image.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    const std::size_t sampleBytes = header.maximum > 255 ? 2 : 1;
    const int channels = header.channels();
    const std::size_t lineBytes = header.dataBytes() / height;
    if (data.size() < header.dataBytes())
        throw std::runtime_error("truncated PNM file: " + file.string());
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* line = bytes + lineBytes * y;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                std::uint8_t value;
                if (magic == "P4")
                    value = (line[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;  // a set bit is black
                else  // 16-bit samples are big-endian: their first byte is the top one
                    value = line[(static_cast<std::size_t>(x) * channels + (channels == 3 ? c : 0)) * sampleBytes];
                image.rgb.push_back(value);
            }
        }
    }
    return image;
}

RgbImage EmbeddedImage(const fs::path& pdf, const fs::path& scratch)
{
    const fs::path prefix = scratch / "embedded";
    const CommandResult extracted = RunTool({"pdfimages", pdf.string(), prefix.string()});
    if (extracted.status != 0)
        throw std::runtime_error("pdfimages failed: " + extracted.output);
    for (const auto& entry : fs::directory_iterator(scratch))
        if (entry.path().filename().string().rfind("embedded-000.", 0) == 0)
            return ReadPnm(entry.path());
    throw std::runtime_error("pdfimages wrote no image for " + pdf.string());
}

SampleImage ReadPnmSamples(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    PnmHeader header;
    if (!ReadPnmHeader(in, header) || header.magic == "P4")
        throw std::runtime_error("not a grey or colour PNM file: " + file.string());
    SampleImage image;
    image.width = header.width;
    image.height = header.height;
    image.maximum = header.maximum;
    image.channels = header.channels();
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height * image.channels;
    const std::size_t sampleBytes = image.maximum > 255 ? 2 : 1;
    if (data.size() < header.dataBytes())
        throw std::runtime_error("truncated PNM file: " + file.string());
    for (std::size_t i = 0; i < count; ++i)  // 16-bit samples are big-endian
        image.samples.push_back(sampleBytes == 2 ? bytes[2 * i] << 8 | bytes[2 * i + 1] : bytes[i]);
    return image;
}

// pdfimages finds the image and tells its size and depth; qpdf, a second
// reader, undoes its Flate and predictors. (pdfimages' own PNG output passes
// 16-bit samples through poppler's colour conversion, which is not exact.)
SampleImage EmbeddedSamples(const fs::path& pdf)
{
    const CommandResult list = RunTool({"pdfimages", "-list", pdf.string()});
    std::smatch match;
    // page num type width height color comp bpc enc interp object ...
    static const std::regex row(R"(\n\s*1\s+0\s+image\s+(\d+)\s+(\d+)\s+\S+\s+(\d)\s+(\d+)\s+image\s+\S+\s+(\d+)\s+0)");
    if (list.status != 0 || !std::regex_search(list.output, match, row))
        throw std::runtime_error("pdfimages lists no Flate image: " + list.output);
    SampleImage image;
    image.width = std::stoi(match[1]);
    image.height = std::stoi(match[2]);
    image.channels = std::stoi(match[3]);
    image.maximum = std::stoi(match[4]) == 16 ? 65535 : 255;
    const CommandResult data =
        RunTool({"qpdf", "--show-object=" + match[5].str(), "--filtered-stream-data", pdf.string()});
    if (data.status != 0)
        throw std::runtime_error("qpdf cannot decode the image: " + data.output);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.output.data());
    const std::size_t sampleBytes = image.maximum > 255 ? 2 : 1;
    for (std::size_t i = 0; i + sampleBytes <= data.output.size(); i += sampleBytes)
        image.samples.push_back(sampleBytes == 2 ? bytes[i] << 8 | bytes[i + 1] : bytes[i]);
    return image;
}

std::size_t OpenDescriptors()
{
    return Entries("/proc/self/fd");
}

std::size_t Threads()
{
    return Entries("/proc/self/task");
}

std::optional<fs::path> SavedPath(const std::string& text)
{
    static constexpr std::string_view kMarker = ", saved as ";
    const std::size_t at = text.rfind(kMarker);
    if (at == std::string::npos)
        return std::nullopt;
    return fs::path(text.substr(at + kMarker.size()));
}

}  // namespace scantest
