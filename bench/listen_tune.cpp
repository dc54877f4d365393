// Our decoder over the tuning sets, for choosing its constants quickly: per SNR step and
// fading, or per condition of a pass, the character error rate, the share of frames heard
// exactly and the characters heard per character keyed. It never reads the held-out sets,
// which are what `make bench` reports.
//
//   listen_tune [recordings per step] [--conditions] [--threads N] [--verbose] [--only TEXT]
//   listen_tune --passes N [--threads N] [--verbose]
#include "listen_sensitivity.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>

using namespace Kovtel;

namespace {

// Sums for one row of the report, keyed by row name and SNR step. Errors and characters are
// weighted by letters and digits, so a long recording counts more than a short one and the printed
// CER is pooled over recordings.
struct Score
{
    // Each recording adds its CER times its keyed letter-and-digit count: a CER of 0.1 over 50
    // characters adds 5.
    double errors = 0;
    double characters = 0;
    // Letters and digits heard; over characters keyed it gives the out/in ratio, above 1 when the
    // decoder adds characters.
    double heard = 0;
    int exact = 0;
    int frames = 0;
    int wrong = 0; ///< frames judged complete that match no frame keyed
};

/// The frames as parsed: their verdict and readings, unsure ones marked.
std::string FramesText(const std::vector<Kovtel::BeaconFrame> &frames)
{
    // Each frame starts on its own indented line, so it falls under the "heard" line of the
    // verbose print.
    std::string text;
    for (const Kovtel::BeaconFrame &frame : frames) {
        text += "\n  frame ";
        text += std::string(Kovtel::FrameVerdictText(frame.verdict));
        text += ':';
        for (int i = 0; i < frame.readingCount; ++i) {
            const Kovtel::FrameReading &reading = frame.readings[std::size_t(i)];
            // A question mark follows a reading whose spacing the parser was unsure of.
            text += ' ' + reading.text + (reading.spacingUnsure ? "?" : "");
        }
    }
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    int perStep = 20;
    int threads = 2;
    bool verbose = false;
    bool conditions = false;
    std::string only;
    int passes = 0;
    // Any argument that is not a known flag is read as the per-step count; atoi gives 0 for
    // non-numbers, which max raises to 1. A value-taking flag given last, with no value after it,
    // also lands there.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else if (std::strcmp(argv[i], "--conditions") == 0)
            conditions = true;
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc)
            passes = std::max(1, std::atoi(argv[++i]));
        else
            perStep = std::max(1, std::atoi(argv[i]));
    }
    // The pass measurement replaces the recording sets entirely and draws on the tuning seeds.
    if (passes > 0) {
        Sensitivity::MeasurePassCopy(passes, Sensitivity::PassTuningSeeds, threads, verbose);
        return 0;
    }
    std::vector<Sensitivity::Recording> set
        = conditions ? Sensitivity::ConditionSet(perStep, false) : Sensitivity::FixedSet(perStep);
    // Keeps only the recordings whose condition text contains the given text.
    if (!only.empty())
        std::erase_if(set, [&only](const Sensitivity::Recording &r) {
            return r.condition.find(only) == std::string::npos;
        });
    // A random suffix keeps runs side by side from sharing the folder Render writes into.
    const std::filesystem::path work
        = std::filesystem::temp_directory_path()
          / ("kovtel-listen-tune-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(work);
    std::map<std::pair<std::string, double>, Score> scores;
    std::mutex mutex;
    // Each worker takes the next recording by incrementing this, so every recording is decoded
    // once whatever the thread count.
    std::atomic<std::size_t> next{0};
    double audioSeconds = 0;
    double decodeSeconds = 0;
    {
        // The jthreads join when this block ends, so the folder is removed and the report printed
        // only after every worker has finished.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                for (std::size_t i = next++; i < set.size(); i = next++) {
                    const Sensitivity::Recording &r = set[i];
                    std::string error;
                    const std::vector<float> audio = Sensitivity::Render(r, work, error);
                    // A recording that fails to render is reported and skipped; it adds nothing to
                    // any row.
                    if (audio.empty()) {
                        std::fprintf(stderr, "%s\n", error.c_str());
                        continue;
                    }
                    // Only the decode is timed, not the rendering, so the real-time figure is the
                    // decoder's alone.
                    const auto start = std::chrono::steady_clock::now();
                    const Sensitivity::OurCopy copy
                        = Sensitivity::CopyWithOurs(audio, r.conditions.sampleRate);
                    const std::string &heard = copy.text;
                    const double seconds
                        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                              .count();
                    const double cer = Sensitivity::CharacterErrorRate(r.text, heard);
                    const int exact = Sensitivity::ExactFrames(r.frames, copy.frames);
                    // Everything after this touches the shared totals; the lock is also held
                    // through the verbose print, keeping the lines of different recordings apart.
                    const std::lock_guard lock(mutex);
                    decodeSeconds += seconds;
                    audioSeconds += static_cast<double>(audio.size()) / r.conditions.sampleRate;
                    // With --conditions the rows are the condition names, otherwise fading or not;
                    // the map orders them by name, then by SNR ascending.
                    const std::string row
                        = conditions ? r.condition : (r.fading ? "15 dB fading" : "no fading");
                    Score &s = scores[{row, r.conditions.snrDb}];
                    const auto keyed = static_cast<double>(Sensitivity::CharacterCount(r.text));
                    s.errors += cer * keyed;
                    s.characters += keyed;
                    s.heard += static_cast<double>(Sensitivity::CharacterCount(heard));
                    s.exact += exact;
                    s.frames += static_cast<int>(r.frames.size());
                    s.wrong += Sensitivity::WrongCompleteFrames(r.frames, copy.frames);
                    // Prints only the recordings where some keyed frame was not heard exactly.
                    if (verbose && exact < static_cast<int>(r.frames.size()))
                        std::printf("%s %+5.1f dB %5.0f Hz %4.1f WPM hand %.2f rate %5.0f%s CER "
                                    "%.3f\n  keyed %s\n  heard %s%s\n",
                                    row.c_str(), r.conditions.snrDb, r.conditions.pitchHz,
                                    r.conditions.wpm, r.conditions.handTiming,
                                    r.conditions.sampleRate, r.ebook2cw ? " ebook2cw" : "", cer,
                                    r.text.c_str(), heard.c_str(), FramesText(copy.frames).c_str());
                }
            });
    }
    std::filesystem::remove_all(work);
    std::string row;
    // The map's order keeps the steps of one row together, so the row's name is printed once above
    // them.
    for (const auto &[key, s] : scores) {
        if (key.first != row) {
            row = key.first;
            std::printf("%s\n", row.c_str());
        }
        std::printf("  %+4.0f dB  CER %6.2f %%  exact %5.1f %% (%d/%d)  out/in %.2f  complete but "
                    "wrong %d\n",
                    key.second, 100 * s.errors / s.characters, 100.0 * s.exact / s.frames, s.exact,
                    s.frames, s.heard / s.characters, s.wrong);
    }
    // Decode times are summed over all threads, so this ratio is the speed of one thread, not of
    // the whole run by the clock.
    std::printf("decoded %.0f s of audio in %.2f s: %.0f times real time\n", audioSeconds,
                decodeSeconds, audioSeconds / decodeSeconds);
    return 0;
}
