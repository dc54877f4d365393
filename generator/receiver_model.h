#pragma once

#include <span>

namespace Kovtel::TestAudio {

/// A receiver's CW filter: a band-pass `widthHz` wide around `centreHz`, built as the
/// audio mixed down to zero, a sixth-order Butterworth low-pass at half the width on each
/// of its two parts, and mixed back up. Its skirts and its ringing are those of a real
/// narrow filter, which lengthens every element a little and colours the noise.
void ApplyCwFilter(std::span<float> audio, double sampleRate, double centreHz, double widthHz);

/// How quickly a receiver's AGC gives the gain back after a loud signal.
enum class AgcSpeed { Fast, Medium, Slow };

/// A receiver's AGC: a peak detector that attacks in about 2 ms and, after a short hang,
/// decays with the time constant of its speed (0.1, 0.5 or 2 s), and a gain that holds that
/// peak at 0.3 of full scale, up to 60 dB. In a pause it brings the noise up to the level a
/// signal had; when a signal starts, the first few milliseconds come through too loud.
void ApplyAgc(std::span<float> audio, double sampleRate, AgcSpeed speed);

} // namespace Kovtel::TestAudio
