// Many presses in a row, offscreen, with every dialog dismissed right after
// its first paint: first presses that show the ascii text, then presses whose
// library faults or throws, which show the error box. The figures that must
// not creep are read after a warm-up and after each phase: the resident set
// (VmRSS), the open descriptors (/proc/self/fd) and the mapped regions
// (/proc/self/maps lines).
//
// usage: soak [--warm-up N] [--presses N] [--faulting N]
//        soak --library glib_timeout|gtk_dialog [--warm-up N] [--presses N]
//
// Unless told: 200 warm-up presses before and after a warm-up over the fault
// libraries (200 presses shared out over them), then 10,000 presses and 1,000
// faulting presses. The faulting presses are shared out evenly over the fault
// libraries (BENCH_FAULT_FIXTURES), each put beside this program in turn, where
// the loader looks first. A press that shows no dialog, or the wrong one,
// ends the soak with a failure.
//
// With --library, the presses go over that one library instead, one that
// uses GLib or GTK inside the call (unless told: 5 warm-up presses, then
// 100), and no faulting presses. The GTK library needs an X display, and
// QUILMET_FIXTURE_DISMISS=1 so that its dialog dismisses itself.

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "FirstPaint.h"
#include "HarnessProgram.h"
#include "MessageDialog.h"
#include "ProcessFigures.h"
#include "loader/Loader.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr char kAsciiText[] = "Hello from Quilmet";
constexpr auto kDialogLimit = 10s;

struct Options {
    int warmUp = 200;
    int presses = 10000;
    int faulting = 1000;
    std::string library;  // empty: the ascii and fault libraries
};

// The libraries of --library, and the text each press over them shows.
struct LibraryRow {
    std::string_view name;
    const char* text;
};
constexpr LibraryRow kLibraryRows[] = {
    {"glib_timeout", "Device polling started"},
    {"gtk_dialog", "Page scanned after the GTK dialog"},
};

std::vector<std::string> FaultFixtures()
{
    std::vector<std::string> names;
    std::stringstream list(BENCH_FAULT_FIXTURES);
    for (std::string name; std::getline(list, name, ',');)
        names.push_back(name);
    return names;
}

// Puts the named library beside the executable.
void Install(const std::string& fixture)
{
    const fs::path beside = loader::ExecutableDirectory() / "Quilmet.Dll";
    fs::remove(beside);
    fs::copy_file(fs::path(BENCH_FIXTURE_DIR) / fixture / "Quilmet.Dll", beside);
}

class Presser {
public:
    explicit Presser(const bench::HarnessProgram& program)
        : program_(program),
          watch_(
              bench::IsModalDialog,
              [this](QWidget& window) {
                  const auto* dialog = dynamic_cast<const forms::MessageDialog*>(&window);
                  shown_ = dialog != nullptr ? dialog->Message() : QStringLiteral("(not a message dialog)");
                  bench::AcceptDialog(window);
              },
              kDialogLimit)
    {}

    // Presses once and returns the text of the dialog that the press showed.
    QString Press()
    {
        shown_.clear();
        const auto outcome = watch_.Run([this] { program_.Press(); });
        if (!outcome.painted || outcome.timedOut)
            throw std::runtime_error("a press showed no dialog, or it was not painted in time");
        return shown_;
    }

    void PressShowing(int times, const QString& expected)
    {
        for (int i = 0; i < times; ++i) {
            const QString shown = Press();
            if (shown != expected)
                throw std::runtime_error("a press showed \"" + shown.toStdString() + "\"");
        }
    }

    // Presses over a library that faults; returns the text of the last error box.
    QString PressFaulting(int times)
    {
        QString shown;
        for (int i = 0; i < times; ++i) {
            shown = Press();
            if (shown.isEmpty() || shown == QLatin1String(kAsciiText))
                throw std::runtime_error("a faulting press showed \"" + shown.toStdString() + "\"");
        }
        return shown;
    }

private:
    const bench::HarnessProgram& program_;
    bench::FirstPaint watch_;
    QString shown_;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    bool counted = false;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            return false;
        const std::string_view name = argv[i];
        if (name == "--library") {
            options.library = argv[i + 1];
            continue;
        }
        const int value = std::atoi(argv[i + 1]);
        if (value < 0)
            return false;
        counted = counted || name == "--warm-up" || name == "--presses";
        if (name == "--warm-up")
            options.warmUp = value;
        else if (name == "--presses")
            options.presses = value;
        else if (name == "--faulting")
            options.faulting = value;
        else
            return false;
    }
    if (!options.library.empty() && !counted) {
        options.warmUp = 5;
        options.presses = 100;
    }
    return true;
}

// The soak over one library of kLibraryRows.
int SoakOneLibrary(const Options& options)
{
    const LibraryRow* row = nullptr;
    for (const LibraryRow& candidate : kLibraryRows)
        if (candidate.name == options.library)
            row = &candidate;
    if (row == nullptr)
        throw std::runtime_error("no library row named " + options.library);
    const QString text = QString::fromUtf8(row->text);
    Install(options.library);
    bench::HarnessProgram program;
    Presser presser(program);
    presser.PressShowing(options.warmUp, text);
    const bench::ProcessFigures start = bench::ReadProcessFigures();
    presser.PressShowing(options.presses, text);
    const bench::ProcessFigures end = bench::ReadProcessFigures();
    Install("ascii");
    std::printf("%s\n%s\n", bench::Describe("start_", start).c_str(), bench::Describe("end_", end).c_str());
    std::printf("library=%s presses=%d rss_growth_kb=%ld fds_change=%d maps_change=%d\n", options.library.c_str(),
                options.presses, end.rssKb - start.rssKb, end.descriptors - start.descriptors,
                end.mappings - start.mappings);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: soak [--warm-up N] [--presses N] [--faulting N]\n"
                             "       soak --library glib_timeout|gtk_dialog [--warm-up N] [--presses N]\n");
        return 2;
    }
    try {
        if (!options.library.empty())
            return SoakOneLibrary(options);
        const std::vector<std::string> faults = FaultFixtures();
        const QString ascii = QLatin1String(kAsciiText);
        Install("ascii");
        bench::HarnessProgram program;
        Presser presser(program);

        // The warm-up meets every kind of press once and again, so that what
        // stays for good (the guard's stacks, a fault's first error box, the
        // deepest extent of the stack) is in place before the first reading.
        presser.PressShowing(options.warmUp, ascii);
        for (const std::string& fault : faults) {
            Install(fault);
            presser.PressFaulting(std::max(1, options.warmUp / int(faults.size())));
        }
        Install("ascii");
        presser.PressShowing(options.warmUp, ascii);

        const bench::ProcessFigures start = bench::ReadProcessFigures();
        presser.PressShowing(options.presses, ascii);
        const bench::ProcessFigures afterPresses = bench::ReadProcessFigures();
        for (std::size_t i = 0; i < faults.size(); ++i) {
            const int share = options.faulting / int(faults.size()) + (int(i) < options.faulting % int(faults.size()));
            Install(faults[i]);
            const QString shown = presser.PressFaulting(share);
            if (share > 0)
                std::printf("fault %s x%d: %s\n", faults[i].c_str(), share, shown.toUtf8().constData());
        }
        const bench::ProcessFigures afterFaults = bench::ReadProcessFigures();
        Install("ascii");

        std::printf("%s\n%s\n%s\n", bench::Describe("start_", start).c_str(),
                    bench::Describe("presses_", afterPresses).c_str(), bench::Describe("faults_", afterFaults).c_str());
        std::printf("presses=%d faulting=%d rss_growth_kb=%ld fds_change=%d maps_change=%d\n", options.presses,
                    options.faulting, afterFaults.rssKb - start.rssKb, afterFaults.descriptors - start.descriptors,
                    afterFaults.mappings - start.mappings);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return 1;
    }
}
