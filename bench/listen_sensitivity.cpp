#include "listen_sensitivity.h"

#include "beacon_parser.h"
#include "morse_decoder.h"

#include <algorithm>
#include <cctype>
#include <random>

namespace Kovtel::Sensitivity {

namespace {

/// Uniform in [low, high) from the engine, the same with every standard library.
double Between(std::mt19937 &engine, double low, double high)
{
    return low + (high - low) * (static_cast<double>(engine()) / 4294967296.0);
}

bool Chance(std::mt19937 &engine, double probability)
{
    return Between(engine, 0, 1) < probability;
}

/// Upper-case words joined by single spaces.
std::vector<std::string> Words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

std::string Normalised(std::string_view text)
{
    std::string joined;
    for (const std::string &word : Words(text)) {
        if (!joined.empty())
            joined += ' ';
        joined += word;
    }
    return joined;
}

} // namespace

std::vector<Recording> FixedSet(int perStep)
{
    constexpr std::array<double, 5> rates{8000, 11025, 22050, 44100, 48000};
    std::vector<Recording> set;
    std::mt19937 engine(20240601u);
    for (const double snr : SnrStepsDb) {
        for (const bool fading : {false, true}) {
            for (int i = 0; i < perStep; ++i) {
                Recording recording;
                recording.fading = fading;
                TestAudio::Conditions &c = recording.conditions;
                c.sampleRate = rates[engine() % rates.size()];
                c.wpm = Between(engine, 12, 28);
                c.pitchHz = Between(engine, 400, 1200);
                c.snrDb = snr;
                c.handTiming = Chance(engine, 0.5) ? Between(engine, 0.05, 0.15) : 0.0;
                if (fading) {
                    c.fadeDb = 15;
                    c.fadePeriodS = Between(engine, 6, 14);
                }
                if (Chance(engine, 0.3))
                    c.driftHz = (Chance(engine, 0.5) ? 1 : -1) * Between(engine, 20, 50);
                if (Chance(engine, 0.25)) {
                    c.secondStationOffsetHz = Chance(engine, 0.5) ? 150 : -150;
                    c.secondStationDb = -Between(engine, 3, 10);
                }
                if (Chance(engine, 0.25))
                    c.humDb = -Between(engine, 0, 10);
                c.leadSeconds = Between(engine, 0.5, 2);
                c.tailSeconds = 1;
                c.seed = engine();
                const int frames = 2 + static_cast<int>(engine() % 2);
                const bool russian = Chance(engine, 0.3);
                for (int f = 0; f < frames; ++f) {
                    recording.frames.push_back(TestAudio::RandomReadings(engine()));
                    if (!recording.text.empty())
                        recording.text += ' ';
                    recording.text += TestAudio::BeaconText(recording.frames.back(), russian);
                }
                set.push_back(std::move(recording));
            }
        }
    }
    return set;
}

double CharacterErrorRate(std::string_view keyed, std::string_view heard)
{
    const std::string a = Normalised(keyed);
    const std::string b = Normalised(heard);
    if (a.empty())
        return b.empty() ? 0.0 : 1.0;
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return static_cast<double>(previous[b.size()]) / static_cast<double>(a.size());
}

int ExactFrames(const std::vector<std::array<std::string, 16>> &keyed, std::string_view heard)
{
    const std::vector<BeaconFrame> frames = FramesInText(heard);
    std::vector<bool> used(frames.size(), false);
    int exact = 0;
    for (const std::array<std::string, 16> &readings : keyed) {
        for (std::size_t f = 0; f < frames.size(); ++f) {
            if (used[f] || !frames[f].complete)
                continue;
            bool same = true;
            for (std::size_t i = 0; i < readings.size() && same; ++i)
                same = frames[f].readings[i].text == readings[i];
            if (same) {
                used[f] = true;
                ++exact;
                break;
            }
        }
    }
    return exact;
}

std::string DecodeWithOurs(const std::vector<float> &samples, double sampleRate)
{
    MorseDecoder decoder(sampleRate);
    std::vector<HeardSymbol> symbols;
    decoder.feed(samples, symbols);
    decoder.finish(symbols);
    return Normalised(HeardText(symbols));
}

} // namespace Kovtel::Sensitivity
