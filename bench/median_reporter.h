#pragma once

// The console reporter of Google Benchmark that also keeps every repetition's time per
// iteration, so a benchmark program can print the ratio of two medians measured in the
// same run. The machine is shared and its speed drifts; two medians taken in interleaved
// repetitions drift together, so their ratio holds where the absolute times do not.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace KovtelBench {

class MedianReporter : public benchmark::ConsoleReporter
{
public:
    MedianReporter()
        : benchmark::ConsoleReporter(OO_Tabular)
    {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> shown;
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Iteration) {
                const double perSecond = benchmark::GetTimeUnitMultiplier(run.time_unit);
                Samples &samples = m_samples[run.run_name.function_name];
                samples.cpuNs.push_back(run.GetAdjustedCPUTime() / perSecond * 1e9);
                samples.realNs.push_back(run.GetAdjustedRealTime() / perSecond * 1e9);
                // With repetitions, only their summary is worth reading on a console.
                if (run.repetitions > 1)
                    continue;
            }
            shown.push_back(run);
        }
        if (!shown.empty())
            benchmark::ConsoleReporter::ReportRuns(shown);
    }

    bool has(const std::string &name) const { return m_samples.count(name) != 0; }

    /// Median CPU time of one iteration, in nanoseconds.
    double cpuNs(const std::string &name) const { return median(m_samples.at(name).cpuNs); }

    /// Median wall-clock time of one iteration, in nanoseconds.
    double realNs(const std::string &name) const { return median(m_samples.at(name).realNs); }

    /// Prints "name / (factor x floor)" on CPU and on wall-clock time and returns the former.
    double printRatio(const std::string &label, const std::string &name, const std::string &floor,
                      double factor = 1.0) const
    {
        const double cpu = cpuNs(name) / (factor * cpuNs(floor));
        const double real = realNs(name) / (factor * realNs(floor));
        std::printf("%-46s %7.2fx  (wall clock %.2fx)\n", label.c_str(), cpu, real);
        return cpu;
    }

private:
    struct Samples
    {
        std::vector<double> cpuNs;
        std::vector<double> realNs;
    };

    static double median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        const std::size_t mid = values.size() / 2;
        return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    }

    std::map<std::string, Samples> m_samples;
};

/// The arguments with the defaults of a ratio run in front, so that the caller's own
/// --benchmark_* flags still win (the last occurrence of a flag counts).
inline std::vector<char *> withRatioDefaults(int argc, char **argv)
{
    static char repetitions[] = "--benchmark_repetitions=15";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char minTime[] = "--benchmark_min_time=0.05";
    std::vector<char *> args{argv[0], repetitions, interleaving, minTime};
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    return args;
}

/// Runs the registered benchmarks with the defaults above and keeps every repetition;
/// false when the command line held an argument Google Benchmark does not know.
inline bool runAll(int argc, char **argv, MedianReporter &reporter)
{
    std::vector<char *> args = withRatioDefaults(argc, argv);
    int count = int(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

} // namespace KovtelBench
