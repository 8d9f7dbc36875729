// A text of 1 MiB in the message dialog: the time from ShowMessage until the
// dialog's first paint is over, against a bare word-wrapped QLabel, shown on
// its own, that holds the same text in the same font. Offscreen.
//
// usage: large_text [--repetitions N]
//
// The two ways take turns, N times each (5 unless told); the median of each is
// printed. The dialog must stay inside the screen's available area: its frame
// geometry and that area are printed for every repetition, and the last
// line says whether the frame stayed inside it.

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "FirstPaint.h"
#include "HarnessProgram.h"
#include "MessageDialog.h"
#include "Statistics.h"
#include "forms/Dialogs.h"

namespace {

using namespace std::chrono_literals;
using Clock = bench::FirstPaint::Clock;

constexpr std::size_t kTextBytes = 1024 * 1024;
constexpr auto kShowLimit = 120s;

// Words of many lengths, separated by single spaces, cut to exactly kTextBytes.
std::string LargeText()
{
    static constexpr std::string_view kWords[] = {"scanner",     "page", "a",       "document", "feeder", "of",
                                                  "resolution",  "dpi",  "colour",  "grey",     "the",    "duplex",
                                                  "calibration", "to",   "flatbed", "image",    "PDF",    "is"};
    std::string text;
    text.reserve(kTextBytes + 16);
    for (std::size_t i = 0; text.size() < kTextBytes; ++i) {
        text += kWords[i % std::size(kWords)];
        text += ' ';
    }
    text.resize(kTextBytes);
    return text;
}

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string Describe(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + "," + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

struct DialogSeen {
    qsizetype textLength = 0;
    QRect frame;
    QRect available;
};

// One ShowMessage of the text, timed to the end of the dialog's first paint.
double HarnessShow(const std::string& text, DialogSeen& seen)
{
    bench::FirstPaint watch(
        bench::IsModalDialog,
        [&](QWidget& window) {
            if (const auto* dialog = dynamic_cast<const forms::MessageDialog*>(&window))
                seen.textLength = dialog->Message().size();
            seen.frame = window.frameGeometry();
            seen.available = window.screen()->availableGeometry();
            bench::AcceptDialog(window);
        },
        kShowLimit);
    const Clock::time_point start = Clock::now();
    const auto outcome = watch.Run([&] { ShowMessage(text); });
    if (!outcome.painted || outcome.timedOut || std::size_t(seen.textLength) != text.size())
        throw std::runtime_error("the dialog did not show the whole text");
    return Milliseconds(outcome.paintedAt - start);
}

// A top-level word-wrapped QLabel with the text, timed to the end of its first paint.
double BareShow(const std::string& text, const QFont& font, QRect& frame)
{
    QEventLoop loop;
    const QLabel* shown = nullptr;
    qsizetype length = 0;
    bench::FirstPaint watch([&](const QWidget& window) { return &window == shown; },
                            [&](QWidget& window) {
                                length = static_cast<QLabel&>(window).text().size();
                                frame = window.frameGeometry();
                                window.close();
                                loop.quit();
                            },
                            kShowLimit);
    const Clock::time_point start = Clock::now();
    const auto outcome = watch.Run([&] {
        QLabel label;
        shown = &label;
        label.setFont(font);
        label.setTextFormat(Qt::PlainText);
        label.setWordWrap(true);
        label.setText(QString::fromLocal8Bit(text.data(), qsizetype(text.size())));
        label.show();
        loop.exec();
    });
    if (!outcome.painted || outcome.timedOut || std::size_t(length) != text.size())
        throw std::runtime_error("the bare label did not show the whole text");
    return Milliseconds(outcome.paintedAt - start);
}

}  // namespace

int main(int argc, char** argv)
{
    int repetitions = 5;
    if (argc == 3 && std::string_view(argv[1]) == "--repetitions")
        repetitions = std::atoi(argv[2]);
    else if (argc != 1)
        repetitions = 0;
    if (repetitions <= 0) {
        std::fprintf(stderr, "usage: large_text [--repetitions N]\n");
        return 2;
    }
    try {
        bench::HarnessProgram program;
        const std::string text = LargeText();
        const QFont font = program.MainWindow().font();
        std::vector<double> harness, bare;
        bool inside = true;
        for (int i = 0; i < repetitions; ++i) {
            DialogSeen seen;
            harness.push_back(HarnessShow(text, seen));
            QRect labelFrame;
            bare.push_back(BareShow(text, font, labelFrame));
            inside = inside && seen.available.contains(seen.frame);
            std::printf("run=%d harness_ms=%.1f baseline_ms=%.1f frame=%s available=%s label_frame=%s\n", i + 1,
                        harness.back(), bare.back(), Describe(seen.frame).c_str(), Describe(seen.available).c_str(),
                        Describe(labelFrame).c_str());
        }
        std::printf("text_bytes=%zu harness_ms=%.1f baseline_ms=%.1f inside=%s\n", text.size(), bench::Median(harness),
                    bench::Median(bare), inside ? "yes" : "no");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "large_text: %s\n", e.what());
        return 1;
    }
}
