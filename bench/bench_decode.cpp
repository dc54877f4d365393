// The decoding core against the floor of the standard library: reading a number with
// std::from_chars and writing it with std::to_chars (general format, 15 significant
// digits), measured on the same sixteen readings in the same run.

#include "median_reporter.h"

#include "decoding.h"

#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <string>

namespace {

using namespace Kovtel;

// A pass as an operator types it: twelve numeric channels, some out of range, and four
// housekeeping codes.
constexpr std::array<std::u16string_view, ChannelCount> Readings{
    u"135", u"123", u"100", u"50",  u"12", u"7",  u"125", u"118",
    u"97",  u"103", u"120", u"131", u"1A", u"OK", u"3",   u"FE",
};

// Each UTF-16 code unit becomes one char, which keeps the text as is because every reading is
// ASCII; doing this once at start-up keeps the conversion out of the std::from_chars timing.
std::array<std::string, ChannelCount> narrowReadings()
{
    std::array<std::string, ChannelCount> narrow;
    for (std::size_t i = 0; i < Readings.size(); ++i)
        narrow[i] = std::string(Readings[i].begin(), Readings[i].end());
    return narrow;
}

/// The numbers the value boxes show for the readings, before they are formatted.
std::array<double, ChannelCount> shownNumbers()
{
    // Value-initialised, so a slot that no entry of ChannelTable names stays 0.0.
    std::array<double, ChannelCount> numbers{};
    for (const TelemetryChannel &channel : ChannelTable) {
        // Readings is indexed by the channel's own index, so the order of ChannelTable need not
        // follow the readings; for a raw value of 135, DivideBy10 gives 13.5, DivideBy100 gives
        // 1.35 and Minus100 gives 35.
        const double raw = ValueOfText(Readings[std::size_t(channel.index)]);
        // The switch has no default, so a rule outside these four cases leaves the slot at 0.0.
        switch (channel.rule) {
        case ScaleRule::DivideBy10:
            numbers[std::size_t(channel.index)] = raw / 10;
            break;
        case ScaleRule::DivideBy100:
            numbers[std::size_t(channel.index)] = raw / 100;
            break;
        case ScaleRule::Minus100:
            numbers[std::size_t(channel.index)] = raw - 100;
            break;
        case ScaleRule::CopyText:
            numbers[std::size_t(channel.index)] = raw;
            break;
        }
    }
    return numbers;
}

// Readings is constexpr, so it is ready before these two dynamic initialisers run, and both tables
// exist before main starts any benchmark.
const std::array<std::string, ChannelCount> NarrowReadings = narrowReadings();
const std::array<double, ChannelCount> ShownNumbers = shownNumbers();

void valueOfText(benchmark::State &state)
{
    // One iteration handles all sixteen readings, so each reported time is for the whole pass, not
    // for one reading.
    for (auto _ : state) {
        for (std::u16string_view reading : Readings)
            benchmark::DoNotOptimize(ValueOfText(reading));
    }
}
BENCHMARK(valueOfText);

void floorFromChars(benchmark::State &state)
{
    for (auto _ : state) {
        // The same sixteen strings as valueOfText, narrowed, so both sides parse identical text.
        for (const std::string &reading : NarrowReadings) {
            double value = 0.0;
            // The result is not checked: "1A" yields 1 and stops at the letter, while "OK" and
            // "FE" hold no number, so value keeps its 0.0.
            std::from_chars(reading.data(), reading.data() + reading.size(), value);
            benchmark::DoNotOptimize(value);
        }
    }
}
BENCHMARK(floorFromChars);

void formatNumber(benchmark::State &state)
{
    for (auto _ : state) {
        // These are the same numbers floorToChars formats, so the two sides write identical
        // values.
        for (double number : ShownNumbers)
            benchmark::DoNotOptimize(FormatNumber(number));
    }
}
BENCHMARK(formatNumber);

void floorToChars(benchmark::State &state)
{
    // 64 chars hold any general-format double at 15 significant digits, with its sign and
    // exponent.
    char buffer[64];
    for (auto _ : state) {
        for (double number : ShownNumbers) {
            const auto result = std::to_chars(std::begin(buffer), std::end(buffer), number,
                                              std::chars_format::general, 15);
            benchmark::DoNotOptimize(result.ptr);
            // Without this, the digits written to buffer could be dropped as stores that nothing
            // reads.
            benchmark::ClobberMemory();
        }
    }
}
BENCHMARK(floorToChars);

void decodeAll(benchmark::State &state)
{
    PanelState panel;
    // The raw texts are set once, outside the loop, so only the DecodeAll call is timed.
    for (std::size_t i = 0; i < Readings.size(); ++i)
        panel.channels[i].raw = std::u16string(Readings[i]);
    for (auto _ : state) {
        DecodeAll(panel);
        // DoNotOptimize on the whole panel, followed by ClobberMemory, makes the decoded fields
        // count as used, so the call cannot be dropped.
        benchmark::DoNotOptimize(panel);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(decodeAll);

void floorFromAndToChars(benchmark::State &state)
{
    char buffer[64];
    for (auto _ : state) {
        // An index loop pairs each reading with its own shown number: one from_chars and one
        // to_chars per channel, the same share of work DecodeAll does for it.
        for (std::size_t i = 0; i < NarrowReadings.size(); ++i) {
            const std::string &reading = NarrowReadings[i];
            double value = 0.0;
            std::from_chars(reading.data(), reading.data() + reading.size(), value);
            benchmark::DoNotOptimize(value);
            const auto result = std::to_chars(std::begin(buffer), std::end(buffer), ShownNumbers[i],
                                              std::chars_format::general, 15);
            benchmark::DoNotOptimize(result.ptr);
            benchmark::ClobberMemory();
        }
    }
}
BENCHMARK(floorFromAndToChars);

} // namespace

int main(int argc, char **argv)
{
    KovtelBench::MedianReporter reporter;
    if (!KovtelBench::runAll(argc, argv, reporter))
        return 1;

    // These must match the function names, because BENCHMARK registers each function under its
    // identifier.
    const char *needed[] = {"valueOfText",  "floorFromChars", "formatNumber",
                            "floorToChars", "decodeAll",      "floorFromAndToChars"};
    // All six are checked before anything is printed, so a partial run prints no ratio at all
    // rather than some of them.
    for (const char *name : needed) {
        if (!reporter.has(name))
            return 0; // a filtered run: no ratio to print
    }
    std::printf("\nEach time covers the sixteen readings; ratios of medians, CPU time:\n");
    reporter.printRatio("ValueOfText / from_chars", "valueOfText", "floorFromChars");
    reporter.printRatio("FormatNumber / to_chars", "formatNumber", "floorToChars");
    // The returned ratio feeds the RATIO line: for example, a median of 800 ns against 400 ns
    // prints "RATIO decode 2.000".
    const double ratio = reporter.printRatio("DecodeAll / 16 x (from_chars + to_chars)",
                                             "decodeAll", "floorFromAndToChars");
    std::printf("DecodeAll: %.0f ns for sixteen readings, floor %.0f ns\n",
                reporter.cpuNs("decodeAll"), reporter.cpuNs("floorFromAndToChars"));
    // One line for the summary of bench/run.sh.
    std::printf("RATIO decode %.3f\n", ratio);
    return 0;
}
