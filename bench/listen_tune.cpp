// Our decoder over the fixed set of recordings: per SNR step and fading, the character
// error rate and the share of frames heard exactly. For tuning the decoder quickly:
//
//   listen_tune [recordings per step] [--verbose]
#include "listen_sensitivity.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

using namespace Kovtel;

int main(int argc, char **argv)
{
    int perStep = 20;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else
            perStep = std::max(1, std::atoi(argv[i]));
    }
    struct Score
    {
        double errors = 0;
        double characters = 0;
        int exact = 0;
        int frames = 0;
    };
    std::map<std::pair<double, bool>, Score> scores;
    double audioSeconds = 0;
    double decodeSeconds = 0;
    for (const Sensitivity::Recording &r : Sensitivity::FixedSet(perStep)) {
        const std::vector<float> audio = TestAudio::RenderMorse(r.text, r.conditions);
        const auto start = std::chrono::steady_clock::now();
        const std::string heard = Sensitivity::DecodeWithOurs(audio, r.conditions.sampleRate);
        decodeSeconds
            += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        audioSeconds += static_cast<double>(audio.size()) / r.conditions.sampleRate;
        const double cer = Sensitivity::CharacterErrorRate(r.text, heard);
        const int exact = Sensitivity::ExactFrames(r.frames, heard);
        Score &s = scores[{r.conditions.snrDb, r.fading}];
        s.errors += cer * static_cast<double>(r.text.size());
        s.characters += static_cast<double>(r.text.size());
        s.exact += exact;
        s.frames += static_cast<int>(r.frames.size());
        if (verbose && exact < static_cast<int>(r.frames.size()))
            std::printf("%+5.1f dB %s %5.0f Hz %4.1f WPM hand %.2f drift %3.0f other %4.0f "
                        "hum %4.0f rate %5.0f CER %.3f\n  keyed %s\n  heard %s\n",
                        r.conditions.snrDb, r.fading ? "fade" : "    ", r.conditions.pitchHz,
                        r.conditions.wpm, r.conditions.handTiming, r.conditions.driftHz,
                        r.conditions.secondStationOffsetHz, r.conditions.humDb,
                        r.conditions.sampleRate, cer, r.text.c_str(), heard.c_str());
    }
    std::printf("%8s  %-18s  %-18s\n", "SNR dB", "steady CER  exact", "15 dB fade CER  exact");
    for (const double snr : Sensitivity::SnrStepsDb) {
        const Score &a = scores[{snr, false}];
        const Score &b = scores[{snr, true}];
        std::printf("%+8.0f  %6.2f %%  %5.1f %%   %6.2f %%  %5.1f %%\n", snr,
                    100 * a.errors / a.characters, 100.0 * a.exact / a.frames,
                    100 * b.errors / b.characters, 100.0 * b.exact / b.frames);
    }
    std::printf("decoded %.0f s of audio in %.2f s: %.0f times real time\n", audioSeconds,
                decodeSeconds, audioSeconds / decodeSeconds);
    return 0;
}
