// Many presses in a row, offscreen, with every dialog dismissed right after
// its first paint: first presses that show the ascii text, then presses whose
// library faults or throws, which show the error box. The figures that must
// not creep are read after a warm-up and after each phase: the resident set
// (VmRSS), the open descriptors (/proc/self/fd) and the mapped regions
// (/proc/self/maps lines).
//
// usage: soak [--warm-up N] [--presses N] [--faulting N]
//
// Unless told: 200 warm-up presses before and after a warm-up over the fault
// libraries (200 presses shared out over them), then 10,000 presses and 1,000
// faulting presses. The faulting presses are shared out evenly over the fault
// libraries (BENCH_FAULT_FIXTURES), each put beside this program in turn, where
// the loader looks first. A press that shows no dialog, or the wrong one,
// ends the soak with a failure.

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
    const fs::path beside = fs::path(loader::ExecutableDirectory()) / "Quilmet.Dll";
    fs::remove(beside);
    fs::copy_file(fs::path(BENCH_FIXTURE_DIR) / fixture / "Quilmet.Dll", beside);
}

class Presser {
public:
    explicit Presser(const bench::HarnessProgram& program)
        : program_(program),
          watch_(bench::IsModalDialog,
                 [this](QWidget& window) {
                     const auto* dialog = dynamic_cast<const forms::MessageDialog*>(&window);
                     shown_ = dialog != nullptr ? dialog->Message() : QStringLiteral("(not a message dialog)");
                     bench::AcceptDialog(window);
                 },
                 kDialogLimit)
    {
    }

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
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            return false;
        const std::string_view name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (value < 0)
            return false;
        if (name == "--warm-up")
            options.warmUp = value;
        else if (name == "--presses")
            options.presses = value;
        else if (name == "--faulting")
            options.faulting = value;
        else
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: soak [--warm-up N] [--presses N] [--faulting N]\n");
        return 2;
    }
    try {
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
