// Listening, measured on recordings the decoder's constants were not chosen on.
// Sensitivity: the held-out set at each SNR step, with and without fading (a third keyed by
// Debian's ebook2cw), through our decoder and, in the same run, through multimon-ng's
// MORSE_CW, scored alike; the tuning set's figures are printed beside them, labelled.
// Conditions: held-out recordings of each thing a pass and a receiver do (pitch jumps,
// Doppler, flutter, stretched gaps, keying shapes, crashes, bursts, filters and AGC).
// Pass copy: four frames of a pass combined under deep fading at +3 dB.
// Speed: the decoder's CPU time over ten minutes of 48 kHz audio against the audio's own
// length, and against one FFTW pass over the same samples measured interleaved with it.
// Memory: an hour of noise with the beacon now and then through one decoder, its resident
// memory every ten minutes of audio and the characters it makes up in the noise: in each
// minute with no beacon from a second before to five after, the decoder having followed a
// beacon and lost it as in a fade's trough, and the noise level changing under it.
//
//   bench_listen [--per-step N] [--threads N] [--speed-minutes M] [--memory-minutes M]
//                [--conditions-per-step N] [--passes N]
//
// A count or length of 0 leaves that part out. Each target is printed as a line beginning
// "Listening", with its figures and PASS or MISS; the exit status is 1 only when a figure
// could not be made (multimon-ng or sox missing or failing).

#include "band_noise.h"
#include "beacon_audio.h"
#include "beacon_parser.h"
#include "listen_sensitivity.h"
#include "morse_decoder.h"
#include "pass_combiner.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef __linux__
#include <time.h>
#include <unistd.h>
#endif

using namespace Kovtel;
namespace Audio = Kovtel::TestAudio;
namespace Sens = Kovtel::Sensitivity;

namespace {

constexpr double CaptureRate = 48000;
constexpr std::size_t CaptureBlock = 4800; ///< 100 ms, as a sound card hands it over

struct Options
{
    int perStep = 20;
    int threads = 2;
    double speedMinutes = 10;
    double memoryMinutes = 60;
    int conditionsPerStep = 6;
    int passes = 30;
};

/// CPU seconds used by the calling thread.
double ThreadCpuSeconds()
{
#ifdef __linux__
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
#else
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

/// Resident memory of this process in bytes; 0 where the system does not say.
double ResidentBytes()
{
#ifdef __linux__
    std::ifstream statm("/proc/self/statm");
    double size = 0;
    double resident = 0;
    statm >> size >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
#else
    return 0;
#endif
}

const char *Verdict(bool pass)
{
    return pass ? "PASS" : "MISS";
}

/// multimon-ng's output as upper-case words single-spaced: its banner dropped, and each code
/// it could not read (printed as <.-..-->) one '*', which the scores, like any sign that is
/// neither letter nor digit, count as a character missed.
std::string NormaliseMultimon(std::string_view output)
{
    std::string text;
    const auto addSpace = [&text] {
        if (!text.empty() && text.back() != ' ')
            text += ' ';
    };
    while (!output.empty()) {
        const std::size_t end = std::min(output.find('\n'), output.size());
        std::string_view line = output.substr(0, end);
        output.remove_prefix(std::min(end + 1, output.size()));
        if (line.starts_with("Enabled demodulators:"))
            continue;
        if (line.starts_with("MORSE_CW:"))
            line.remove_prefix(9);
        bool inUnknown = false;
        for (const char c : line) {
            if (inUnknown) {
                inUnknown = c != '>';
            } else if (c == '<') {
                inUnknown = true;
                text += '*';
            } else if (c == ' ' || c == '\t' || c == '\r') {
                addSpace();
            } else {
                text += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            }
        }
        addSpace();
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

/// What multimon-ng's MORSE_CW hears in a WAV file, fed at its 22050 Hz through sox;
/// false when the pipeline fails.
bool HearWithMultimon(const std::filesystem::path &wav, const std::filesystem::path &textFile,
                      std::string &heard)
{
    const std::string command = "sox '" + wav.string()
                                + "' -t raw -r 22050 -e signed -b 16 -c 1 - 2>/dev/null"
                                  " | multimon-ng -q -t raw -a MORSE_CW - >'"
                                + textFile.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return false;
    std::ifstream file(textFile, std::ios::binary);
    const std::string output{std::istreambuf_iterator<char>(file), {}};
    heard = NormaliseMultimon(output);
    return true;
}

/// A private directory for the WAV files handed to sox, removed with this object.
class TempDir
{
public:
    TempDir()
    {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path()
                 / ("kovtel-bench-listen-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// ---- Sensitivity --------------------------------------------------------------------------

/// The scores of one recording.
struct RecordingScore
{
    double oursCer = 0;
    int oursExact = 0;
    int oursWrong = 0; ///< frames judged complete with readings keyed in no frame
    /// With a burst of wild samples: the frames it fell outside of, exact.
    int oursExactBesideBurst = 0;
    double oursHeard = 0; ///< letters and digits heard
    double multimonCer = 0;
    int multimonExact = 0;
    bool multimonHeard = false; ///< multimon-ng ran
    double audioSeconds = 0;
    double renderCpuSeconds = 0;
    double oursCpuSeconds = 0;
    double multimonSeconds = 0; ///< wall time of writing the WAV file, sox and multimon-ng
};

/// The scores of one SNR step, with or without fading, over all its recordings.
struct StepScore
{
    int recordings = 0;
    double keyedCharacters = 0;
    double oursEdits = 0;
    double oursHeard = 0;
    double keyedLetters = 0;
    double multimonEdits = 0;
    int frames = 0;
    int oursExact = 0;
    int multimonExact = 0;
    bool multimonComplete = true;

    double oursCer() const { return keyedCharacters > 0 ? oursEdits / keyedCharacters : 1.0; }
    double multimonCer() const
    {
        return keyedCharacters > 0 ? multimonEdits / keyedCharacters : 1.0;
    }
    double oursExactShare() const { return frames > 0 ? double(oursExact) / frames : 0.0; }
    double multimonExactShare() const { return frames > 0 ? double(multimonExact) / frames : 0.0; }
};

constexpr std::size_t StepCount = Sens::SnrStepsDb.size();
using StepTable = std::array<std::array<StepScore, StepCount>, 2>; ///< [fading][step]

std::size_t StepOf(double snrDb)
{
    std::size_t best = 0;
    for (std::size_t i = 1; i < StepCount; ++i)
        if (std::fabs(Sens::SnrStepsDb[i] - snrDb) < std::fabs(Sens::SnrStepsDb[best] - snrDb))
            best = i;
    return best;
}

RecordingScore ScoreRecording(const Sens::Recording &recording, std::size_t index,
                              const std::filesystem::path &dir, bool withMultimon = true)
{
    RecordingScore score;
    const double renderStart = ThreadCpuSeconds();
    std::string error;
    const std::vector<float> samples = Sens::Render(recording, dir, error);
    if (samples.empty())
        std::fprintf(stderr, "%s\n", error.c_str());
    const double rate = recording.conditions.sampleRate;
    score.audioSeconds = static_cast<double>(samples.size()) / rate;
    score.renderCpuSeconds = ThreadCpuSeconds() - renderStart;

    const double start = ThreadCpuSeconds();
    const Sens::OurCopy copy = Sens::CopyWithOurs(samples, rate);
    const std::string &ours = copy.text;
    score.oursCpuSeconds = ThreadCpuSeconds() - start;
    score.oursCer = Sens::CharacterErrorRate(recording.text, ours);
    score.oursExact = Sens::ExactFrames(recording.frames, copy.frames);
    score.oursWrong = Sens::WrongCompleteFrames(recording.frames, copy.frames);
    if (recording.conditions.burstAtS >= 0) {
        // The burst falls 3 to 25 s into the recording: inside the first frame.
        score.oursExactBesideBurst = Sens::ExactFrames(
            {recording.frames.begin() + 1, recording.frames.end()}, copy.frames);
    }
    score.oursHeard = static_cast<double>(Sens::CharacterCount(ours));
    if (!withMultimon)
        return score;

    const std::filesystem::path wav = dir / ("recording-" + std::to_string(index) + ".wav");
    const std::filesystem::path text = dir / ("recording-" + std::to_string(index) + ".txt");
    std::string heard;
    const auto multimonStart = std::chrono::steady_clock::now();
    if (Audio::WriteWav16(wav.string(), samples, rate) && HearWithMultimon(wav, text, heard)) {
        score.multimonHeard = true;
        score.multimonCer = Sens::CharacterErrorRate(recording.text, heard);
        score.multimonExact = Sens::ExactFrames(recording.frames, heard);
    }
    std::error_code ignored;
    std::filesystem::remove(wav, ignored);
    std::filesystem::remove(text, ignored);
    score.multimonSeconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - multimonStart).count();
    return score;
}

/// multimon-ng over one clean recording, so that the way its output is read shows.
bool ShowMultimonOnCleanRecording(const std::filesystem::path &dir)
{
    Audio::Conditions clean;
    clean.sampleRate = 8000;
    clean.snrDb = 100;
    const std::string keyed = Audio::BeaconText(Audio::RandomReadings(7));
    const std::filesystem::path wav = dir / "clean.wav";
    std::string heard;
    const bool ran = Audio::WriteWav16(wav.string(), Audio::RenderMorse(keyed, clean), 8000)
                     && HearWithMultimon(wav, dir / "clean.txt", heard);
    std::printf("multimon-ng on a clean recording at 20 WPM\n  keyed: %s\n  heard: %s\n",
                keyed.c_str(), ran ? heard.c_str() : "(multimon-ng or sox failed)");
    return ran && !heard.empty();
}

/// Every recording of the set scored, on the threads asked for.
std::vector<RecordingScore> ScoreSet(const std::vector<Sens::Recording> &set, int threads,
                                     const std::filesystem::path &dir, bool withMultimon)
{
    std::vector<RecordingScore> scores(set.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    for (int t = 0; t < std::max(1, threads); ++t)
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < set.size(); i = next++)
                scores[i] = ScoreRecording(set[i], i, dir, withMultimon);
        });
    workers.clear();
    return scores;
}

/// Our decoder alone over the tuning set, the recordings its constants were chosen on:
/// shown beside the held-out figures, never judged.
StepTable MeasureTuningSet(const Options &options)
{
    TempDir dir;
    const std::vector<Sens::Recording> set = Sens::FixedSet(options.perStep);
    const std::vector<RecordingScore> scores = ScoreSet(set, options.threads, dir.path(), false);
    StepTable table{};
    for (std::size_t i = 0; i < set.size(); ++i) {
        StepScore &step = table[set[i].fading ? 1 : 0][StepOf(set[i].conditions.snrDb)];
        const auto keyed = static_cast<double>(set[i].text.size());
        ++step.recordings;
        step.keyedCharacters += keyed;
        step.oursEdits += scores[i].oursCer * keyed;
        step.frames += static_cast<int>(set[i].frames.size());
        step.oursExact += scores[i].oursExact;
    }
    return table;
}

StepTable MeasureSensitivity(const Options &options, bool &multimonRan)
{
    TempDir dir;
    multimonRan = ShowMultimonOnCleanRecording(dir.path());

    // The held-out set: drawn apart from the recordings the decoder's constants were chosen
    // on, a third of it keyed by ebook2cw.
    const std::vector<Sens::Recording> set = Sens::HeldOutSet(options.perStep);
    std::vector<RecordingScore> scores(set.size());
    std::atomic<std::size_t> next{0};
    const auto wallStart = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < std::max(1, options.threads); ++t)
            workers.emplace_back([&] {
                for (std::size_t i = next++; i < set.size(); i = next++)
                    scores[i] = ScoreRecording(set[i], i, dir.path());
            });
    }
    const double wallSeconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

    StepTable table{};
    double audioSeconds = 0;
    double oursCpu = 0;
    double renderCpu = 0;
    double multimonSeconds = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        const Sens::Recording &recording = set[i];
        StepScore &step = table[recording.fading ? 1 : 0][StepOf(recording.conditions.snrDb)];
        const RecordingScore &score = scores[i];
        const auto keyed = static_cast<double>(recording.text.size());
        ++step.recordings;
        step.keyedCharacters += keyed;
        step.oursEdits += score.oursCer * keyed;
        step.oursHeard += score.oursHeard;
        step.keyedLetters += static_cast<double>(Sens::CharacterCount(recording.text));
        step.multimonEdits += score.multimonCer * keyed;
        step.frames += static_cast<int>(recording.frames.size());
        step.oursExact += score.oursExact;
        step.multimonExact += score.multimonExact;
        step.multimonComplete = step.multimonComplete && score.multimonHeard;
        multimonRan = multimonRan && score.multimonHeard;
        audioSeconds += score.audioSeconds;
        oursCpu += score.oursCpuSeconds;
        renderCpu += score.renderCpuSeconds;
        multimonSeconds += score.multimonSeconds;
    }
    std::printf("%zu recordings (%d per step and fading, %.1f hours of audio) in %.0f s on %d "
                "threads: rendering %.0f s CPU, our decoder %.0f s CPU, WAV file, sox and "
                "multimon-ng %.0f s\n",
                set.size(), options.perStep, audioSeconds / 3600, wallSeconds, options.threads,
                renderCpu, oursCpu, multimonSeconds);
    return table;
}

void PrintSensitivity(const StepTable &table)
{
    std::printf("\n| SNR (dB) | fading | ours CER | ours frames exact | multimon-ng CER | "
                "multimon-ng frames exact |\n");
    std::printf("|---:|:---|---:|---:|---:|---:|\n");
    for (int fading = 0; fading < 2; ++fading) {
        for (std::size_t s = 0; s < StepCount; ++s) {
            const StepScore &step = table[fading][s];
            if (step.recordings == 0)
                continue;
            char multimonCer[32] = "-";
            char multimonExact[48] = "-";
            if (step.multimonComplete) {
                std::snprintf(multimonCer, sizeof multimonCer, "%.1f %%", 100 * step.multimonCer());
                std::snprintf(multimonExact, sizeof multimonExact, "%.0f %% (%d/%d)",
                              100 * step.multimonExactShare(), step.multimonExact, step.frames);
            }
            std::printf("| %+.0f | %s | %.1f %% | %.0f %% (%d/%d) | %s | %s |\n",
                        Sens::SnrStepsDb[s], fading ? "15 dB" : "none", 100 * step.oursCer(),
                        100 * step.oursExactShare(), step.oursExact, step.frames, multimonCer,
                        multimonExact);
        }
    }
}

/// The tuning set's figures beside the held-out ones, labelled as what they are.
void PrintTuningBeside(const StepTable &heldOut, const StepTable &tuning)
{
    std::printf("\n| SNR (dB) | fading | held-out CER | held-out frames exact | tuning-set CER "
                "(constants chosen here) | tuning-set frames exact |\n");
    std::printf("|---:|:---|---:|---:|---:|---:|\n");
    for (int fading = 0; fading < 2; ++fading)
        for (std::size_t s = 0; s < StepCount; ++s) {
            const StepScore &a = heldOut[fading][s];
            const StepScore &b = tuning[fading][s];
            if (a.recordings == 0 || b.recordings == 0)
                continue;
            std::printf("| %+.0f | %s | %.1f %% | %.0f %% (%d/%d) | %.1f %% | %.0f %% (%d/%d) |\n",
                        Sens::SnrStepsDb[s], fading ? "15 dB" : "none", 100 * a.oursCer(),
                        100 * a.oursExactShare(), a.oursExact, a.frames, 100 * b.oursCer(),
                        100 * b.oursExactShare(), b.oursExact, b.frames);
        }
}

// ---- What a pass and a receiver do --------------------------------------------------------

struct ConditionScore
{
    double keyed = 0; ///< characters, spaces included, as the CER counts them
    double edits = 0;
    double keyedLetters = 0;
    double heardLetters = 0;
    int frames = 0;
    int exact = 0;
    int wrong = 0;
    int framesBesideBurst = 0;
    int exactBesideBurst = 0;
    double worstEdits = 0; ///< in one recording
    double cer() const { return keyed > 0 ? edits / keyed : 1.0; }
    double exactShare() const { return frames > 0 ? double(exact) / frames : 0.0; }
    double outOverIn() const { return keyedLetters > 0 ? heardLetters / keyedLetters : 0.0; }
};

using ConditionTable = std::map<std::string, std::map<double, ConditionScore>>;

/// The held-out recordings of each condition through our decoder.
ConditionTable MeasureConditions(int perStep, int threads)
{
    TempDir dir;
    const std::vector<Sens::Recording> set = Sens::ConditionSet(perStep, true);
    const auto wallStart = std::chrono::steady_clock::now();
    const std::vector<RecordingScore> scores = ScoreSet(set, threads, dir.path(), false);
    ConditionTable table;
    double audioSeconds = 0;
    int ebook2cw = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        ConditionScore &score = table[set[i].condition][set[i].conditions.snrDb];
        const auto keyed = static_cast<double>(set[i].text.size());
        score.keyed += keyed;
        score.edits += scores[i].oursCer * keyed;
        score.keyedLetters += static_cast<double>(Sens::CharacterCount(set[i].text));
        score.heardLetters += scores[i].oursHeard;
        score.frames += static_cast<int>(set[i].frames.size());
        score.exact += scores[i].oursExact;
        score.wrong += scores[i].oursWrong;
        if (set[i].conditions.burstAtS >= 0) {
            score.framesBesideBurst += static_cast<int>(set[i].frames.size()) - 1;
            score.exactBesideBurst += scores[i].oursExactBesideBurst;
        }
        score.worstEdits = std::max(score.worstEdits, scores[i].oursCer * keyed);
        audioSeconds += scores[i].audioSeconds;
        ebook2cw += set[i].ebook2cw ? 1 : 0;
    }
    std::printf("%zu held-out recordings (%d keyed by ebook2cw), %.1f hours of audio, in %.0f s "
                "on %d threads\n",
                set.size(), ebook2cw, audioSeconds / 3600,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count(),
                threads);
    std::printf("\n| condition | SNR (dB) | CER | frames exact | judged complete but wrong | "
                "characters out / in |\n");
    std::printf("|:---|---:|---:|---:|---:|---:|\n");
    for (const auto &[name, steps] : table)
        for (auto step = steps.rbegin(); step != steps.rend(); ++step)
            std::printf("| %s | %+.0f | %.1f %% | %.0f %% (%d/%d) | %d | %.2f |\n", name.c_str(),
                        step->first, 100 * step->second.cer(), 100 * step->second.exactShare(),
                        step->second.exact, step->second.frames, step->second.wrong,
                        step->second.outOverIn());
    return table;
}

// ---- A pass, not a frame ------------------------------------------------------------------

// ---- Speed --------------------------------------------------------------------------------

/// Beacon frames with noise at mixed speeds, pitches and SNRs, back to back, `seconds` long.
std::vector<float> BeaconWithNoise(double seconds, double rate, std::size_t &keyedCharacters)
{
    const auto wanted = static_cast<std::size_t>(seconds * rate);
    std::vector<float> audio;
    audio.reserve(wanted);
    keyedCharacters = 0;
    for (std::uint32_t seed = 1; audio.size() < wanted; ++seed) {
        Audio::Conditions conditions;
        conditions.sampleRate = rate;
        conditions.wpm = 14 + (seed * 5) % 15;
        conditions.pitchHz = 500 + (seed * 73) % 400;
        conditions.snrDb = static_cast<double>(seed % 10);
        conditions.leadSeconds = 1;
        conditions.tailSeconds = 2;
        conditions.seed = seed;
        const std::string text = Audio::BeaconText(Audio::RandomReadings(seed));
        const std::vector<float> part = Audio::RenderMorse(text, conditions);
        const std::size_t take = std::min(part.size(), wanted - audio.size());
        audio.insert(audio.end(), part.begin(), part.begin() + static_cast<long>(take));
        if (take == part.size())
            for (const char c : text)
                keyedCharacters += c != ' ';
    }
    return audio;
}

/// Our decoder over the audio in 100 ms blocks: its CPU seconds; counts what it heard.
double DecoderCpuSeconds(std::span<const float> audio, std::size_t &characters)
{
    std::vector<HeardSymbol> symbols;
    symbols.reserve(1024);
    characters = 0;
    const auto count = [&] {
        for (const HeardSymbol &symbol : symbols)
            characters += symbol.kind == HeardSymbol::Kind::Character;
        symbols.clear();
    };
    const double start = ThreadCpuSeconds();
    MorseDecoder decoder(CaptureRate);
    for (std::size_t at = 0; at < audio.size(); at += CaptureBlock) {
        decoder.feed(audio.subspan(at, std::min(CaptureBlock, audio.size() - at)), symbols);
        count();
    }
    decoder.finish(symbols);
    count();
    return ThreadCpuSeconds() - start;
}

/// The floor: what any spectral decoder does at least, a 1024-point real FFT of the
/// Hann-windowed samples every 512 samples and the power of each bin.
class FftFloor
{
public:
    FftFloor()
        : m_in(fftwf_alloc_real(Size))
        , m_out(fftwf_alloc_complex(Size / 2 + 1))
        , m_plan(fftwf_plan_dft_r2c_1d(static_cast<int>(Size), m_in, m_out, FFTW_MEASURE))
        , m_window(Size)
        , m_power(Size / 2 + 1)
    {
        for (std::size_t n = 0; n < Size; ++n)
            m_window[n] = static_cast<float>(
                0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / Size));
    }
    ~FftFloor()
    {
        fftwf_destroy_plan(m_plan);
        fftwf_free(m_out);
        fftwf_free(m_in);
    }
    FftFloor(const FftFloor &) = delete;
    FftFloor &operator=(const FftFloor &) = delete;

    /// CPU seconds of one pass; `sink` keeps the work from being optimised away.
    double cpuSeconds(std::span<const float> audio, double &sink)
    {
        const double start = ThreadCpuSeconds();
        for (std::size_t at = 0; at + Size <= audio.size(); at += Size / 2) {
            for (std::size_t n = 0; n < Size; ++n)
                m_in[n] = audio[at + n] * m_window[n];
            fftwf_execute(m_plan);
            for (std::size_t k = 0; k < m_power.size(); ++k)
                m_power[k] = m_out[k][0] * m_out[k][0] + m_out[k][1] * m_out[k][1];
            sink += m_power[at / (Size / 2) % m_power.size()];
        }
        return ThreadCpuSeconds() - start;
    }

private:
    static constexpr std::size_t Size = 1024;
    float *m_in;
    fftwf_complex *m_out;
    fftwf_plan m_plan;
    std::vector<float> m_window;
    std::vector<float> m_power;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct SpeedFigures
{
    double realTimeFactor = 0; ///< audio seconds per CPU second of our decoder
    double ratioToFloor = 0;   ///< our decoder's CPU time over the FFT pass's
};

SpeedFigures MeasureSpeed(double minutes)
{
    std::size_t keyed = 0;
    const std::vector<float> audio = BeaconWithNoise(minutes * 60, CaptureRate, keyed);
    const double audioSeconds = static_cast<double>(audio.size()) / CaptureRate;
    FftFloor floor;
    double sink = 0;
    std::vector<double> ours;
    std::vector<double> floors;
    std::size_t heard = 0;
    constexpr int Rounds = 3;
    for (int round = 0; round < Rounds; ++round) {
        // Interleaved, so that load from elsewhere falls on both alike.
        ours.push_back(DecoderCpuSeconds(audio, heard));
        floors.push_back(floor.cpuSeconds(audio, sink));
    }
    SpeedFigures figures;
    const double oursSeconds = Median(ours);
    const double floorSeconds = Median(floors);
    figures.realTimeFactor = oursSeconds > 0 ? audioSeconds / oursSeconds : 0;
    figures.ratioToFloor = floorSeconds > 0 ? oursSeconds / floorSeconds : 0;
    std::printf("%.0f s of 48 kHz audio (beacon frames at 0 to +9 dB, 14 to 28 WPM, %zu "
                "characters keyed; %zu heard)\n",
                audioSeconds, keyed, heard);
    std::printf("our decoder: median %.2f s CPU of %d rounds (%.0fx real time); FFTW floor "
                "(1024-point FFT every 512 samples): median %.3f s%s\n",
                oursSeconds, Rounds, figures.realTimeFactor, floorSeconds, sink < 0 ? " " : "");
    std::printf("RATIO listen-speed-fft %.4f\n", figures.ratioToFloor);
    return figures;
}

// ---- Memory and noise over an hour --------------------------------------------------------

struct HourFigures
{
    std::vector<double> residentMiB; ///< at the start and after every ten minutes of audio
    double growthKiB = 0;            ///< the most above the figure after ten minutes
    int noiseMinutes = 0;
    int falseCharacters = 0;
    int worstMinute = 0;
    int beacons = 0;
    int beaconsExact = 0;
};

HourFigures MeasureHour(double minutes)
{
    constexpr double BlockSeconds = 600; ///< each ten minutes: its own level, one beacon
    constexpr double BeaconAtSeconds = 240;
    constexpr double BeaconSnrDb = 6;
    // Signal and noise levels of each ten minutes; hum in every other one.
    constexpr std::array<double, 6> Gains{1.0, 0.1, 0.5, 0.02, 1.0, 0.2};

    Audio::Conditions clean;
    clean.sampleRate = CaptureRate;
    clean.snrDb = 100;
    clean.leadSeconds = 0.5;
    clean.tailSeconds = 0.5;
    // Two frames each time, as the beacon repeats; the decoder may spend the first word on
    // finding the tone and the speed.
    const std::vector<std::array<std::string, 16>> frames{Audio::RandomReadings(11),
                                                          Audio::RandomReadings(12)};
    const std::string keyed = Audio::BeaconText(frames[0]) + ' ' + Audio::BeaconText(frames[1]);
    const std::vector<float> beacon = Audio::RenderMorse(keyed, clean);
    float amplitude = 0;
    for (const float sample : beacon)
        amplitude = std::max(amplitude, std::fabs(sample));
    const double beaconSeconds = static_cast<double>(beacon.size()) / CaptureRate;
    const double noiseRms = Audio::NoiseRmsForSnr(BeaconSnrDb, amplitude, CaptureRate);

    const auto totalSamples = static_cast<std::size_t>(minutes * 60 * CaptureRate);
    const auto blockSamples = static_cast<std::size_t>(BlockSeconds * CaptureRate);
    const auto beaconAt = static_cast<std::size_t>(BeaconAtSeconds * CaptureRate);
    const int minuteCount = static_cast<int>(std::ceil(minutes));
    // A minute holds only noise when no beacon (a second before, five after) touches it.
    std::vector<bool> noiseOnly(static_cast<std::size_t>(minuteCount), true);
    std::vector<int> perMinute(static_cast<std::size_t>(minuteCount), 0);
    for (int m = 0; m < minuteCount; ++m) {
        const double from = 60.0 * m;
        const double offset = std::fmod(from, BlockSeconds);
        const double blockStart = from - offset;
        const double a = blockStart + BeaconAtSeconds - 1;
        const double b = blockStart + BeaconAtSeconds + beaconSeconds + 5;
        noiseOnly[static_cast<std::size_t>(m)] = from + 60 <= a || from >= b;
    }
    const int blocks = static_cast<int>(std::ceil(minutes * 60 / BlockSeconds));
    std::vector<std::string> beaconHeard(static_cast<std::size_t>(blocks));
    for (std::string &text : beaconHeard)
        text.reserve(4096);

    Audio::NoiseSource noise(CaptureRate, 2026);
    MorseDecoder decoder(CaptureRate);
    std::vector<float> block(CaptureBlock);
    std::vector<HeardSymbol> symbols;
    symbols.reserve(1024);
    HourFigures figures;
    figures.residentMiB.push_back(ResidentBytes() / 1048576);
    const auto take = [&] {
        for (const HeardSymbol &symbol : symbols) {
            const double t = std::max(0.0, symbol.time);
            const auto k = static_cast<std::size_t>(t / BlockSeconds);
            const double inBlock = t - static_cast<double>(k) * BlockSeconds;
            if (k < beaconHeard.size() && inBlock >= BeaconAtSeconds - 1
                && inBlock < BeaconAtSeconds + beaconSeconds + 5) {
                AppendHeardText(std::span(&symbol, 1), beaconHeard[k]);
            } else if (symbol.kind == HeardSymbol::Kind::Character) {
                const auto m = std::min(static_cast<std::size_t>(t / 60), perMinute.size() - 1);
                ++perMinute[m];
            }
        }
        symbols.clear();
    };
    for (std::size_t at = 0; at < totalSamples; at += block.size()) {
        const std::size_t n = std::min(block.size(), totalSamples - at);
        const std::size_t k = at / blockSamples;
        if (at % blockSamples == 0) {
            noise.setNoiseRms(Gains[k % Gains.size()] * noiseRms);
            noise.setHumRms(k % 2 ? Gains[k % Gains.size()] * noiseRms * 0.5 : 0.0);
        }
        const std::span<float> samples(block.data(), n);
        noise.fill(samples);
        const std::size_t beaconStart = k * blockSamples + beaconAt;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t s = at + i;
            if (s >= beaconStart && s - beaconStart < beacon.size())
                samples[i] += static_cast<float>(Gains[k % Gains.size()]) * beacon[s - beaconStart];
        }
        decoder.feed(samples, symbols);
        take();
        if ((at + n) % blockSamples == 0 || at + n == totalSamples)
            figures.residentMiB.push_back(ResidentBytes() / 1048576);
    }
    decoder.finish(symbols);
    take();

    for (std::size_t i = 2; i < figures.residentMiB.size(); ++i)
        figures.growthKiB
            = std::max(figures.growthKiB, (figures.residentMiB[i] - figures.residentMiB[1]) * 1024);
    for (std::size_t m = 0; m < perMinute.size(); ++m) {
        if (!noiseOnly[m])
            continue;
        ++figures.noiseMinutes;
        figures.falseCharacters += perMinute[m];
        figures.worstMinute = std::max(figures.worstMinute, perMinute[m]);
    }
    for (std::size_t k = 0; k < beaconHeard.size(); ++k) {
        const auto beaconStart = static_cast<double>(k) * BlockSeconds + BeaconAtSeconds;
        if (beaconStart + beaconSeconds > minutes * 60)
            continue;
        figures.beacons += static_cast<int>(frames.size());
        figures.beaconsExact += Sens::ExactFrames(frames, beaconHeard[k]);
    }

    std::printf("%.0f minutes of 48 kHz noise (levels changing every ten minutes, hum in every "
                "other ten), the beacon at +%.0f dB once in each ten minutes\n",
                minutes, BeaconSnrDb);
    std::printf("resident memory (MiB) at the start and after each ten minutes:");
    for (const double mib : figures.residentMiB)
        std::printf(" %.2f", mib);
    std::printf("\nbeacon frames read exactly: %d of %d\n  keyed each time: %s\n  heard the first "
                "time: %s\n",
                figures.beaconsExact, figures.beacons, keyed.c_str(),
                beaconHeard.empty() ? "" : beaconHeard[0].c_str());
    std::printf("characters heard in %d noise-only minutes: %d (%.2f per minute, worst minute "
                "%d)\n",
                figures.noiseMinutes, figures.falseCharacters,
                figures.noiseMinutes > 0 ? double(figures.falseCharacters) / figures.noiseMinutes
                                         : 0.0,
                figures.worstMinute);
    std::printf("characters in each minute of the hour (- where the beacon was):");
    for (std::size_t m = 0; m < perMinute.size(); ++m) {
        if (noiseOnly[m])
            std::printf(" %d", perMinute[m]);
        else
            std::printf(" -");
    }
    std::printf("\n");
    return figures;
}

bool ParseOptions(int argc, char **argv, Options &options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const double value = std::atof(argv[i + 1]);
        if (name == "--per-step")
            options.perStep = static_cast<int>(value);
        else if (name == "--threads")
            options.threads = static_cast<int>(value);
        else if (name == "--speed-minutes")
            options.speedMinutes = value;
        else if (name == "--memory-minutes")
            options.memoryMinutes = value;
        else if (name == "--conditions-per-step")
            options.conditionsPerStep = static_cast<int>(value);
        else if (name == "--passes")
            options.passes = static_cast<int>(value);
        else
            return false;
    }
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: bench_listen [--per-step N] [--threads N] "
                             "[--speed-minutes M] [--memory-minutes M] "
                             "[--conditions-per-step N] [--passes N]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool figuresMissing = false;
    std::vector<std::string> targets;
    const auto target = [&targets](const char *format, auto... values) {
        char line[512];
        std::snprintf(line, sizeof line, format, values...);
        targets.emplace_back(line);
    };

    // Memory first, while the heap is fresh: freed blocks of the other parts could hide a
    // decoder's growth from the resident size.
    if (options.memoryMinutes > 0) {
        std::printf("== Memory and made-up characters over %.0f minutes of audio\n",
                    options.memoryMinutes);
        const HourFigures hour = MeasureHour(options.memoryMinutes);
        target("Listening (e) <= 5 characters in every noise-only minute: worst %d, %.2f per "
               "minute over %d minutes   %s",
               hour.worstMinute,
               hour.noiseMinutes > 0 ? double(hour.falseCharacters) / hour.noiseMinutes : 0.0,
               hour.noiseMinutes, Verdict(hour.worstMinute <= 5));
#ifdef __linux__
        if (hour.residentMiB.size() > 2)
            target("Listening memory, growth after the first 10 minutes < 1 MiB: %+.0f KiB   %s",
                   hour.growthKiB, Verdict(hour.growthKiB < 1024));
#endif
    }

    if (options.perStep > 0) {
        std::printf("\n== Sensitivity: the held-out set through our decoder and multimon-ng\n");
        bool multimonRan = false;
        const StepTable table = MeasureSensitivity(options, multimonRan);
        PrintSensitivity(table);
        std::printf("\n== The same beside the tuning set (not judged)\n");
        PrintTuningBeside(table, MeasureTuningSet(options));
        figuresMissing = figuresMissing || !multimonRan;

        // (a) at every step, with and without fading, our CER at most multimon-ng's.
        std::string worse;
        for (int fading = 0; fading < 2; ++fading)
            for (std::size_t s = 0; s < StepCount; ++s) {
                const StepScore &step = table[fading][s];
                if (step.recordings > 0 && step.oursCer() > step.multimonCer()) {
                    char where[96];
                    std::snprintf(where, sizeof where, " %+.0f dB%s (%.1f %% vs %.1f %%)",
                                  Sens::SnrStepsDb[s], fading ? " fading" : "",
                                  100 * step.oursCer(), 100 * step.multimonCer());
                    worse += where;
                }
            }
        if (multimonRan)
            target("Listening (a) our CER <= multimon-ng's at every step: %s%s%s",
                   worse.empty() ? "no step worse" : "worse at", worse.c_str(),
                   worse.empty() ? "   PASS" : "   MISS");
        else
            target("%s", "Listening (a) our CER <= multimon-ng's at every step: FAILED "
                         "(multimon-ng or sox did not run)");

        // The worst share of exact frames over the steps at or above `fromDb`.
        const auto worstExact = [&table](int fading, double fromDb, double &atDb) {
            double worst = 1;
            for (std::size_t s = 0; s < StepCount; ++s) {
                const StepScore &step = table[fading][s];
                if (Sens::SnrStepsDb[s] >= fromDb && step.recordings > 0
                    && step.oursExactShare() < worst) {
                    worst = step.oursExactShare();
                    atDb = Sens::SnrStepsDb[s];
                }
            }
            return worst;
        };
        double atDb = -3;
        const double b = worstExact(0, -3, atDb);
        target("Listening (b) no fading, >= 90 %% frames exact at -3 dB and up: worst %.0f %% "
               "(%+.0f dB)   %s",
               100 * b, atDb, Verdict(b >= 0.9));
        const StepScore &minus6 = table[0][StepOf(-6)];
        target("Listening (c) no fading, CER <= 2 %% at -6 dB: %.1f %%   %s",
               100 * minus6.oursCer(), Verdict(minus6.oursCer() <= 0.02));
        atDb = 3;
        const double d = worstExact(1, 3, atDb);
        target("Listening (d) 15 dB fading, >= 75 %% frames exact at +3 dB and up: worst %.0f "
               "%% (%+.0f dB)   %s",
               100 * d, atDb, Verdict(d >= 0.75));
        const StepScore &minus9 = table[0][StepOf(-9)];
        const StepScore &minus12 = table[0][StepOf(-12)];
        target("Listening (f) moonshot: no fading, >= 90 %% frames exact at -6 dB: %.0f %%   %s",
               100 * minus6.oursExactShare(), Verdict(minus6.oursExactShare() >= 0.9));
        target("Listening (g) moonshot: no fading, CER <= 2 %% at -9 dB: %.1f %%   %s",
               100 * minus9.oursCer(), Verdict(minus9.oursCer() <= 0.02));
        target("Listening (h) at -12 dB no more characters out than keyed: %.0f of %.0f   %s",
               minus12.oursHeard, minus12.keyedLetters,
               Verdict(minus12.oursHeard <= minus12.keyedLetters));
    }

    if (options.conditionsPerStep > 0) {
        std::printf("\n== What a pass and a receiver do: held-out recordings of each condition\n");
        const ConditionTable conditions
            = MeasureConditions(options.conditionsPerStep, options.threads);
        for (const auto &[name, steps] : conditions) {
            double worst = 1;
            double worstCer = 0;
            double worstOut = 0;
            for (const auto &[snr, score] : steps) {
                worstOut = std::max(worstOut, score.outOverIn());
                if (snr < 0)
                    continue;
                worst = std::min(worst, score.exactShare());
                worstCer = std::max(worstCer, score.cer());
            }
            if (name.starts_with("a burst")) {
                // A second of audio is lost under the burst, and the characters keyed in it:
                // what is judged is that it costs no more (the frames beside it exact, and
                // no recording with more than four characters wrong).
                double besideWorst = 1;
                double edits = 0;
                for (const auto &[snr, score] : steps) {
                    if (snr < 0 || score.framesBesideBurst == 0)
                        continue;
                    besideWorst = std::min(besideWorst, double(score.exactBesideBurst)
                                                            / score.framesBesideBurst);
                    edits = std::max(edits, score.worstEdits);
                }
                target("Listening (j) %s, costing at most its second: >= 90 %% of the frames "
                       "beside it exact and <= 4 characters wrong at 0 dB and up: worst %.0f %%, "
                       "%.0f characters (frames exact counting the one under it: %.0f %%)   %s",
                       name.c_str(), 100 * besideWorst, edits, 100 * worst,
                       Verdict(besideWorst >= 0.9 && edits <= 4));
            } else if (name.starts_with("flutter"))
                target("Listening (k) %s: CER <= 5 %% at 0 dB and up, out <= in everywhere: worst "
                       "%.1f %%, out/in %.2f   %s",
                       name.c_str(), 100 * worstCer, worstOut,
                       Verdict(worstCer <= 0.05 && worstOut <= 1.0));
            else
                target("Listening (j) %s: >= 90 %% frames exact at 0 dB and up: worst %.0f %%   %s",
                       name.c_str(), 100 * worst, Verdict(worst >= 0.9));
        }
    }

    if (options.passes > 0) {
        std::printf("\n== A pass, not a frame\n");
        const Sens::PassCopyScore pass
            = Sens::MeasurePassCopy(options.passes, Sens::PassHeldOutSeeds, options.threads, false);
        const double share = pass.passes > 0 ? double(pass.exactPasses) / pass.passes : 0.0;
        target("Listening (l) pass copy, 4 frames at +3 dB, 15 dB fading: >= 90 %% exact: %.0f %% "
               "(%d/%d; single frames %d/%d)   %s",
               100 * share, pass.exactPasses, pass.passes, pass.exactFrames, pass.frames,
               Verdict(share >= 0.9));
    }

    if (options.speedMinutes > 0) {
        std::printf("\n== Speed: our decoder on one core against the audio's length\n");
        const SpeedFigures speed = MeasureSpeed(options.speedMinutes);
        target("Listening speed, >= 500x real time on one core: %.0fx   %s", speed.realTimeFactor,
               Verdict(speed.realTimeFactor >= 500));
    }

    std::printf("\n== Listening targets\n");
    std::sort(targets.begin(), targets.end());
    for (const std::string &line : targets)
        std::printf("%s\n", line.c_str());
    return figuresMissing ? 1 : 0;
}
