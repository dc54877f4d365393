// FFTW plans are made and destroyed on several threads at once, by decoders, waterfalls and
// bare FFTs of many sizes through the one planner lock; each still gives what it gives alone.
#include "beacon_audio.h"
#include "beacon_parser.h"
#include "fftw_planner.h"
#include "morse_decoder.h"
#include "waterfall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using namespace Kovtel;

namespace {

constexpr int Threads = 4;
constexpr const char *Text = "KOVTEL 123";
#ifdef KOVTEL_SHORT_RECORDINGS
constexpr int Rounds = 3;
#else
constexpr int Rounds = 8;
#endif

/// One kind of work that plans FFTs, and what it gives on one thread alone.
struct Workload
{
    double sampleRate;
    int waterfallBins;
    int fftSize;
};

const Workload Workloads[] = {
    {8000, 300, 64},
    {11025, 150, 1000},
    {44100, 600, 4096},
    {48000, 1000, 243},
};

struct Result
{
    std::vector<HeardSymbol> symbols;
    std::vector<std::vector<float>> rows;
    std::vector<float> spectrum; ///< power per bin of a sine through a bare RealFft

    friend bool operator==(const Result &, const Result &) = default;
};

std::vector<float> Recording(double sampleRate)
{
    TestAudio::Conditions c;
    c.sampleRate = sampleRate;
    c.snrDb = 20;
    c.leadSeconds = 0.8;
    c.tailSeconds = 1;
    return TestAudio::RenderMorse(Text, c);
}

Result Work(const Workload &work, const std::vector<float> &audio)
{
    Result result;
    MorseDecoder decoder(work.sampleRate);
    Waterfall waterfall(work.sampleRate, 3000, work.waterfallBins);
    decoder.feed(audio, result.symbols);
    decoder.finish(result.symbols);
    waterfall.feed(audio, result.rows);
    Cw::RealFft fft(work.fftSize);
    for (int i = 0; i < work.fftSize; ++i)
        fft.input()[i]
            = static_cast<float>(std::sin(2 * std::numbers::pi * 5.25 * i / work.fftSize));
    fft.execute();
    for (int k = 0; k <= work.fftSize / 2; ++k) {
        const fftwf_complex &bin = fft.output()[k];
        result.spectrum.push_back(bin[0] * bin[0] + bin[1] * bin[1]);
    }
    return result;
}

TEST(FftwPlanner, PlansMadeOnManyThreadsAtOnceGiveWhatOneThreadGives)
{
    std::vector<std::vector<float>> recordings;
    std::vector<Result> alone;
    for (const Workload &work : Workloads) {
        recordings.push_back(Recording(work.sampleRate));
        alone.push_back(Work(work, recordings.back()));
        // The work is worth comparing: the decoder copies, the FFT peaks where the sine is.
        ASSERT_EQ(HeardText(alone.back().symbols), Text) << work.sampleRate;
        ASSERT_FALSE(alone.back().rows.empty());
        EXPECT_EQ(std::max_element(alone.back().spectrum.begin(), alone.back().spectrum.end())
                      - alone.back().spectrum.begin(),
                  5);
    }

    std::atomic<int> mismatches = 0;
    std::latch start(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < Rounds; ++round) {
                // Each thread takes the workloads in its own order, so sizes mix.
                const std::size_t w = static_cast<std::size_t>(t + round) % std::size(Workloads);
                if (!(Work(Workloads[w], recordings[w]) == alone[w]))
                    ++mismatches;
                // Plans made and dropped at once, with nothing fed.
                for (const Workload &work : Workloads) {
                    const MorseDecoder decoder(work.sampleRate);
                    const Waterfall waterfall(work.sampleRate, 3000, work.waterfallBins);
                    const Cw::RealFft fft(work.fftSize);
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
