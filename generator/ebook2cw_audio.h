#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Kovtel::TestAudio {

/// How Debian's ebook2cw, a Morse generator written apart from this program, keys a text.
struct Ebook2cwKeying
{
    double wpm = 20;
    double effectiveWpm = 0; ///< Farnsworth: the gaps at this slower speed (0 = none)
    double pitchHz = 700;
    double sampleRate = 8000;
    int riseSamples = 50; ///< its edges' length, rise and fall alike
    bool sawtooth = false;
};

/// Runs ebook2cw on the text (through Ogg Vorbis and sox, as its users hear it) and returns
/// the clean keyed audio, its peak at `amplitude`, with `leadSeconds` and `tailSeconds` of
/// silence around it; empty when ebook2cw or sox is missing or fails, with `error` set.
/// The files live in `workDir`, which must exist; they are removed again.
std::vector<float> KeyWithEbook2cw(std::string_view text, const Ebook2cwKeying &keying,
                                   double amplitude, double leadSeconds, double tailSeconds,
                                   const std::filesystem::path &workDir, std::string &error);

} // namespace Kovtel::TestAudio
