#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Kovtel {

/// Below this confidence a heard character is marked as doubtful.
inline constexpr float LowConfidence = 0.5f;

/// One decision of the Morse decoder, made as soon as it is certain enough.
struct HeardSymbol
{
    enum class Kind {
        Character, ///< `text` holds one upper-case letter or digit
        WordSpace, ///< a gap between words
        LineEnd    ///< more than two seconds of silence after something was heard
    };
    Kind kind = Kind::Character;
    std::string text;
    double time = 0; ///< seconds from the first sample fed to where the symbol began
    /// 0 to 1; below LowConfidence the character is doubtful. For a word space, how surely
    /// its gap was one between words and not a long one between characters: 0 (as long as
    /// either) to 1 (a word gap's length) and up to 2 (far longer).
    float confidence = 1;

    friend bool operator==(const HeardSymbol &, const HeardSymbol &) = default;
};

/// What the decoder is locked onto, for the window.
struct DecoderLock
{
    bool locked = false; ///< a signal above the squelch is being followed
    double pitchHz = 0;  ///< the tone followed
    double wpm = 0;      ///< the speed measured
    double snrDb = -99;  ///< signal while keyed over noise, in the detection bandwidth
    /// The same SNR with the noise taken in 2500 Hz, as recordings are usually described.
    double snr2500Db = -99;
};

/// How the listener steers the decoder; the defaults follow whatever is heard.
struct DecoderSettings
{
    double lockedPitchHz = 0; ///< the tone to copy, 300 to 1500 Hz; 0 = find and follow it
    double lockedWpm = 0;     ///< the speed, 8 to 45 WPM; 0 = measure and follow it
    double squelchDb = 9.0;   ///< detection SNR that opens copying; closes 2 dB below
};

/// Copies CW from mono audio: finds the tone, the speed and the threshold by itself.
class MorseDecoder
{
public:
    /// Any rate from 8000 to 48000 samples per second.
    explicit MorseDecoder(double sampleRate);
    ~MorseDecoder();
    MorseDecoder(MorseDecoder &&) noexcept;
    MorseDecoder &operator=(MorseDecoder &&) noexcept;

    /// Takes a block of any size (NaN and infinities are treated as silence) and appends
    /// every symbol decided so far to `out`.
    void feed(std::span<const float> samples, std::vector<HeardSymbol> &out);

    /// The input has ended: decides what is still pending.
    void finish(std::vector<HeardSymbol> &out);

    DecoderLock lock() const;

    /// Takes effect from the next sample.
    void setSettings(const DecoderSettings &settings);
    DecoderSettings settings() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Kovtel
