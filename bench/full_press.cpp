// A full press on the offscreen platform: load, call, show the dialog,
// dismiss it once it is painted, and release the library.
//
// usage: full_press --time PRESSES
//        full_press --count harness|bare PRESSES
//
// The harness's press goes through the real button of the real form, so the
// harness's own handler, loader, guard and message dialog do the work. The
// bare press does the same work with the least code: a bare dlopen cycle
// around a plain QDialog that holds a QLabel and a QPushButton. Both dialogs
// belong to the main window and are dismissed by the same watch, right after
// their first paint; a press whose dialog does not show the ascii text fails
// the run.
//
// --time presses both ways in turn, PRESSES times each after a warm-up, and
// prints the median wall time and processor time of a press each way. Taking
// turns press by press keeps a change in the machine's load from falling on
// one side only.
//
// --count runs a few warm-up presses, then PRESSES presses inside
// bench_measured_presses, for callgrind to count with
//   --collect-atstart=no --toggle-collect=bench_measured_presses

#include <dlfcn.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "FirstPaint.h"
#include "HarnessProgram.h"
#include "MessageDialog.h"
#include "PressCycle.h"
#include "Statistics.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kDialogLimit = 10s;
constexpr int kWarmUpPresses = 20;

enum class Variant { Harness, Bare };

// One press done the bare way; returns the dialog's text.
QString BarePress(const std::string& path, QWidget& mainWindow, const QString& title)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return {};
    QString text;
    if (const auto entry = reinterpret_cast<const char* (*)()>(dlsym(handle, bench::kEntryName))) {
        const char* returned = entry();
        const std::string copy(returned, returned != nullptr ? std::strlen(returned) : 0);
        QDialog dialog(&mainWindow);
        dialog.setWindowTitle(title);
        auto* layout = new QVBoxLayout(&dialog);
        auto* label = new QLabel(QString::fromLocal8Bit(copy.data(), qsizetype(copy.size())));
        auto* ok = new QPushButton(QStringLiteral("OK"));
        layout->addWidget(label);
        layout->addWidget(ok);
        QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
        dialog.exec();
        text = label->text();
    }
    dlclose(handle);
    return text;
}

// Presses one way, again and again, each press checked.
class Presser {
public:
    Presser(const bench::HarnessProgram& program, Variant variant)
        : program_(program), variant_(variant), path_(bench::LibraryBesideExecutable()),
          title_(QString::fromStdString(Application->Title())),
          watch_(
              bench::IsModalDialog,
              [this](QWidget& window) {
                  if (const auto* dialog = dynamic_cast<const forms::MessageDialog*>(&window))
                      shown_ = dialog->Message();
                  bench::AcceptDialog(window);
              },
              kDialogLimit)
    {}

    // True when the press showed the ascii text and its dialog was dismissed
    // after its first paint.
    bool Press()
    {
        shown_.clear();
        const auto outcome = watch_.Run([this] {
            if (variant_ == Variant::Harness)
                program_.Press();
            else
                shown_ = BarePress(path_, program_.MainWindow(), title_);
        });
        return outcome.painted && !outcome.timedOut && shown_ == QLatin1String(bench::kAsciiText);
    }

private:
    const bench::HarnessProgram& program_;
    Variant variant_;
    std::string path_;
    QString title_;
    QString shown_;
    bench::FirstPaint watch_;
};

// The process's processor time, in milliseconds (to the microsecond on glibc).
double CpuMs()
{
    return double(std::clock()) * 1e3 / CLOCKS_PER_SEC;
}

// The wall and processor times of presses one way.
struct Times {
    std::vector<double> wallMs;
    std::vector<double> cpuMs;

    void Press(Presser& presser)
    {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = CpuMs();
        if (!presser.Press())
            throw std::runtime_error("a press did not show the ascii text");
        cpuMs.push_back(CpuMs() - cpuStart);
        wallMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
};

const bench::HarnessProgram* g_program = nullptr;

int Time(int presses)
{
    Presser harness(*g_program, Variant::Harness);
    Presser bare(*g_program, Variant::Bare);
    Times harnessTimes, bareTimes;
    for (int i = 0; i < kWarmUpPresses; ++i) {
        harnessTimes.Press(harness);
        bareTimes.Press(bare);
    }
    harnessTimes = bareTimes = Times{};
    for (int i = 0; i < presses; ++i) {
        // Each way goes first every other time.
        if (i % 2 == 0) {
            harnessTimes.Press(harness);
            bareTimes.Press(bare);
        } else {
            bareTimes.Press(bare);
            harnessTimes.Press(harness);
        }
    }
    std::printf("presses=%d harness_ms=%.4f bare_ms=%.4f harness_cpu_ms=%.4f bare_cpu_ms=%.4f\n", presses,
                bench::Median(harnessTimes.wallMs), bench::Median(bareTimes.wallMs), bench::Median(harnessTimes.cpuMs),
                bench::Median(bareTimes.cpuMs));
    return 0;
}

int Count(Variant variant, int presses);

}  // namespace

// The measured presses. It keeps its own symbol, neither inlined nor cloned,
// so that callgrind can find it by name.
extern "C" __attribute__((noipa)) bool bench_measured_presses(Presser& presser, int presses)
{
    for (int i = 0; i < presses; ++i) {
        if (!presser.Press())
            return false;
    }
    return true;
}

namespace {

int Count(Variant variant, int presses)
{
    Presser presser(*g_program, variant);
    for (int i = 0; i < kWarmUpPresses; ++i) {
        if (!presser.Press())
            throw std::runtime_error("a warm-up press did not show the ascii text");
    }
    if (!bench_measured_presses(presser, presses))
        throw std::runtime_error("a press did not show the ascii text");
    std::printf("variant=%s presses=%d\n", variant == Variant::Harness ? "harness" : "bare", presses);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    const bool timing = mode == "--time" && argc == 3 && std::atoi(argv[2]) > 0;
    const bool counting = mode == "--count" && argc == 4 &&
                          (std::string_view(argv[2]) == "harness" || std::string_view(argv[2]) == "bare") &&
                          std::atoi(argv[3]) > 0;
    if (!timing && !counting) {
        std::fprintf(stderr, "usage: full_press --time PRESSES\n       full_press --count harness|bare PRESSES\n");
        return 2;
    }
    try {
        bench::CheckCycles(bench::LibraryBesideExecutable());
        const bench::HarnessProgram program;
        g_program = &program;
        if (timing)
            return Time(std::atoi(argv[2]));
        return Count(std::string_view(argv[2]) == "harness" ? Variant::Harness : Variant::Bare, std::atoi(argv[3]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "full_press: %s\n", e.what());
        return 1;
    }
}
