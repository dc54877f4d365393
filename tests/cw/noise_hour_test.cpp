// An hour of noise without any signal through one decoder, as a receiver left on an empty
// frequency: a decoder that takes noise for Morse fills the window with made-up letters.
// The noise level jumps up and down and mains hum comes and goes; after the hour a beacon
// must still be copied, so that a decoder deaf to everything cannot pass. Built with the
// sanitizers, which run it many times slower, the hour is shortened to ten minutes
// (NOISE_MINUTES, set in CMakeLists.txt), every stretch in proportion.

#include "band_noise.h"
#include "beacon_audio.h"
#include "beacon_parser.h"
#include "morse_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#ifndef NOISE_MINUTES
#define NOISE_MINUTES 60
#endif

namespace {

using namespace Kovtel;

constexpr double Rate = 48000;
constexpr std::size_t BlockSize = 4800; ///< 100 ms, as a sound card hands it over
/// Made-up characters allowed per minute in any stretch.
constexpr double MostPerMinute = 5;

/// One stretch of the hour; levels are RMS in dB below full scale.
struct NoiseStretch
{
    const char *name;
    double minutes; ///< of the full hour
    double noiseDbfs;
    double humDbfs; ///< below -150: none
};

constexpr std::array<NoiseStretch, 8> Hour{{
    {"moderate noise", 10, -20, -200},
    {"faint noise under strong hum", 8, -60, -20},
    {"loud noise", 5, -6, -200},
    {"quiet noise with hum", 10, -45, -40},
    {"digital silence", 2, -300, -200},
    {"noise and hum alike", 10, -30, -30},
    {"noise stepping down from loud", 5, -10, -200},
    {"moderate noise again", 10, -26, -200},
}};

double Amplitude(double dbfs)
{
    return dbfs < -150 ? 0.0 : std::pow(10.0, dbfs / 20);
}

TEST(NoiseHourTest, NoiseMakesUpFewCharactersAndTheBeaconIsStillCopiedAfterwards)
{
    constexpr double Scale = NOISE_MINUTES / 60.0;
    MorseDecoder decoder(Rate);
    TestAudio::NoiseSource source(Rate, 77);
    std::vector<float> block(BlockSize);
    std::vector<HeardSymbol> heard;
    double stretchStart = 0;
    for (const NoiseStretch &stretch : Hour) {
        source.setNoiseRms(Amplitude(stretch.noiseDbfs));
        source.setHumRms(Amplitude(stretch.humDbfs));
        const auto count = static_cast<std::size_t>(stretch.minutes * Scale * 60 * Rate);
        const std::size_t before = heard.size();
        for (std::size_t at = 0; at < count; at += BlockSize) {
            const std::span<float> samples(block.data(), std::min(BlockSize, count - at));
            source.fill(samples);
            decoder.feed(samples, heard);
        }
        // A character is the stretch's whose noise it was decided in, from its start time.
        const double stretchEnd = stretchStart + static_cast<double>(count) / Rate;
        int characters = 0;
        for (const HeardSymbol &symbol : heard)
            characters += symbol.kind == HeardSymbol::Kind::Character && symbol.time >= stretchStart
                          && symbol.time < stretchEnd;
        EXPECT_LE(characters, MostPerMinute * stretch.minutes * Scale)
            << stretch.name << ": "
            << HeardText(std::span(heard).subspan(std::min(before, heard.size())));
        stretchStart = stretchEnd;
    }

    // The beacon at +10 dB straight after the noise, twice as it repeats: while the decoder
    // finds the tone and the speed, the first frame may lose a letter, the second none.
    TestAudio::Conditions clear;
    clear.sampleRate = Rate;
    clear.snrDb = 10;
    clear.tailSeconds = 3;
    const std::string keyed = TestAudio::BeaconText(TestAudio::RandomReadings(5));
    const std::vector<float> beacon = TestAudio::RenderMorse(keyed + ' ' + keyed, clear);
    std::vector<HeardSymbol> copied;
    for (std::size_t at = 0; at < beacon.size(); at += BlockSize)
        decoder.feed(std::span(beacon).subspan(at, std::min(BlockSize, beacon.size() - at)),
                     copied);
    decoder.finish(copied);
    EXPECT_NE(HeardText(copied).find(keyed), std::string::npos)
        << "keyed: " << keyed << "\nheard: " << HeardText(copied);
}

} // namespace
