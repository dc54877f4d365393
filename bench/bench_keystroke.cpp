// One typed character in a reading's entry box of the main window, from the key event to
// all sixteen value boxes being current, against one character typed into a bare
// QLineEdit that nothing listens to. Both windows are shown on the same (offscreen)
// screen and measured in interleaved repetitions of the same run.

#include "median_reporter.h"

#include "form1.h"

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Six characters, then the box is emptied while the clock is stopped, so the text stays
// as short as a real reading and the value box changes text and colour on the way.
constexpr char Typed[] = "135.25";
constexpr int TypedLength = int(sizeof(Typed)) - 1;

// A full pass on the other fifteen channels, so every keystroke decodes a full panel.
const char *const OtherReadings[] = {"123", "100", "50",  "12", "7",  "125", "118", "97",
                                     "103", "120", "131", "1A", "OK", "3",   "FE"};

/// Types one character per iteration; with `paint`, also lets the window repaint.
void typeInto(benchmark::State &state, QLineEdit *box, bool paint)
{
    box->clear();
    QCoreApplication::processEvents();
    int typed = 0;
    for (auto _ : state) {
        QTest::keyClick(box, Typed[typed]);
        if (paint)
            QCoreApplication::processEvents();
        if (++typed == TypedLength) {
            state.PauseTiming();
            box->clear();
            QCoreApplication::processEvents();
            typed = 0;
            state.ResumeTiming();
        }
    }
}

bool checkDecoding(QLineEdit *entry, QLineEdit *value)
{
    entry->clear();
    for (const char *c = Typed; *c; ++c)
        QTest::keyClick(entry, *c);
    const bool decoded = value->text() == QLatin1String("13.525");
    if (!decoded)
        std::fprintf(stderr, "Typing \"%s\" showed \"%s\", not 13.525\n", Typed,
                     qPrintable(value->text()));
    entry->clear();
    return decoded;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The typed reading uses a point, whatever the machine's locale.
    QLocale::setDefault(QLocale::c());

    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    Kovtel::Form1 form;
    form.show();
    auto *entry = form.findChild<QLineEdit *>(QStringLiteral("Text1_0"));
    auto *value = form.findChild<QLineEdit *>(QStringLiteral("Text2_0"));
    if (!entry || !value || !QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "The main window did not show Text1_0 and Text2_0\n");
        return 1;
    }
    for (int i = 1; i < Kovtel::ChannelCount; ++i) {
        auto *other = form.findChild<QLineEdit *>(QStringLiteral("Text1_%1").arg(i));
        if (!other)
            return 1;
        other->setText(QLatin1String(OtherReadings[i - 1]));
    }
    if (!checkDecoding(entry, value))
        return 1;

    QLineEdit bare;
    bare.setWindowTitle(QStringLiteral("Bare line edit"));
    bare.show();
    if (!QTest::qWaitForWindowExposed(&bare))
        return 1;

    benchmark::RegisterBenchmark("form1Keystroke", typeInto, entry, false);
    benchmark::RegisterBenchmark("bareKeystroke", typeInto, &bare, false);
    benchmark::RegisterBenchmark("form1KeystrokeAndPaint", typeInto, entry, true);
    benchmark::RegisterBenchmark("bareKeystrokeAndPaint", typeInto, &bare, true);

    KovtelBench::MedianReporter reporter;
    if (!KovtelBench::runAll(argc, argv, reporter))
        return 1;

    if (!reporter.has("form1Keystroke") || !reporter.has("bareKeystroke"))
        return 0; // a filtered run: no ratio to print
    std::printf("\nOne typed character; ratios of medians, CPU time:\n");
    const double ratio
        = reporter.printRatio("Form1 entry / bare QLineEdit", "form1Keystroke", "bareKeystroke");
    std::printf("Form1 entry: %.0f ns a character, bare QLineEdit %.0f ns\n",
                reporter.cpuNs("form1Keystroke"), reporter.cpuNs("bareKeystroke"));
    if (reporter.has("form1KeystrokeAndPaint") && reporter.has("bareKeystrokeAndPaint")) {
        const double painted
            = reporter.printRatio("Form1 entry / bare, with the repaint", "form1KeystrokeAndPaint",
                                  "bareKeystrokeAndPaint");
        std::printf("RATIO keystroke-paint %.3f\n", painted);
    }
    std::printf("RATIO keystroke %.3f\n", ratio);
    return 0;
}
