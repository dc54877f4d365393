/*
 * Synthesises Morse test recordings: text becomes dot-unit elements, then timed keyed intervals,
 * then a 0..1 envelope with shaped edges, then a tone whose pitch can drift, slide and jump.
 * RenderMorse mixes in an optional second station, mains hum and white noise, then static crashes,
 * the receiver model, scaling to full scale and a wild-sample burst. ApplyPath puts the same
 * fading, noise and later stages on audio keyed elsewhere. Every random draw comes from seeded
 * generators, so one seed always gives the same samples. RandomReadings, BeaconText and RenderPass
 * build the beacon frames, and WriteWav16 stores the result.
 */
#include "beacon_audio.h"

#include "receiver_model.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

namespace Kovtel::TestAudio {

namespace {

constexpr double Pi = std::numbers::pi;
// Length of each raised-cosine rise and fall. RenderMorse also adds it to the recording's length
// so the last fall is not cut off.
constexpr double EdgeSeconds = 0.005;
constexpr double Amplitude = ToneAmplitude;

/// Dots and dashes of a letter or digit; empty for anything else.
std::string_view MorseOf(char c)
{
    // Indexed by letter offset: 'C' is 2, which gives "-.-.".
    static constexpr std::array<std::string_view, 26> letters{
        ".-",   "-...", "-.-.", "-..",  ".",   "..-.", "--.",  "....", "..",
        ".---", "-.-",  ".-..", "--",   "-.",  "---",  ".--.", "--.-", ".-.",
        "...",  "-",    "..-",  "...-", ".--", "-..-", "-.--", "--.."};
    static constexpr std::array<std::string_view, 10> digits{
        "-----", ".----", "..---", "...--", "....-", ".....", "-....", "--...", "---..", "----."};
    if (c >= 'A' && c <= 'Z')
        return letters[static_cast<std::size_t>(c - 'A')];
    if (c >= '0' && c <= '9')
        return digits[static_cast<std::size_t>(c - '0')];
    // Lower-case letters and punctuation land here too, so ElementsOf treats them like a space.
    return {};
}

/// The same numbers from the same seed with every standard library.
class Random
{
public:
    explicit Random(std::uint32_t seed)
        : m_engine(seed)
    {}
    /// Uniform in [0, 1).
    double uniform() { return (static_cast<double>(m_engine()) + 0.5) / 4294967296.0; }
    /// Uniform in [low, high).
    double between(double low, double high) { return low + (high - low) * uniform(); }
    // The std::min keeps the result at count - 1 at most, so it stays a valid index.
    int index(int count) { return std::min(count - 1, static_cast<int>(uniform() * count)); }
    /// Standard normal, Box–Muller.
    double gaussian()
    {
        // Box–Muller yields two independent normals per pair of uniforms. The second is kept for
        // the next call.
        if (m_hasSpare) {
            m_hasSpare = false;
            return m_spare;
        }
        const double radius = std::sqrt(-2.0 * std::log(uniform()));
        const double angle = 2.0 * Pi * uniform();
        m_spare = radius * std::sin(angle);
        m_hasSpare = true;
        return radius * std::cos(angle);
    }
    std::uint32_t next() { return m_engine(); }

private:
    std::mt19937 m_engine;
    double m_spare = 0;
    bool m_hasSpare = false;
};

/// One keyed (or silent) stretch, in dot units.
struct Element
{
    bool keyed;
    double units;
};

/// The elements of `text`; gaps between characters and words stretched as `conditions` say,
/// and a pause now and then, drawn from `pauses` (untouched when there are none).
std::vector<Element> ElementsOf(std::string_view text, const Conditions &conditions, Random &pauses)
{
    std::vector<Element> elements;
    bool pendingWordGap = false;
    for (const char c : text) {
        const std::string_view code = MorseOf(c);
        if (code.empty()) {
            // A gap is pending only once something has been emitted. Leading spaces add no gap,
            // and a run of spaces counts as one word gap.
            pendingWordGap = pendingWordGap || !elements.empty();
            continue;
        }
        if (!elements.empty()) {
            // For "E T": E is keyed 1 unit, the space sets the pending flag, then T gets a silent
            // 7 × wordGapStretch before its keyed 3.
            double gap = pendingWordGap ? 7.0 * conditions.wordGapStretch
                                        : 3.0 * conditions.characterGapStretch;
            // The short-circuit means `pauses` is drawn from only when pauseChance is positive.
            if (conditions.pauseChance > 0 && pauses.uniform() < conditions.pauseChance)
                gap += pauses.between(2.0, 6.0);
            elements.push_back({false, gap});
        }
        pendingWordGap = false;
        for (std::size_t i = 0; i < code.size(); ++i) {
            // One silent unit between elements within a character. Gaps between characters come
            // from the step above.
            if (i > 0)
                elements.push_back({false, 1.0});
            elements.push_back({true, code[i] == '-' ? 3.0 : 1.0});
        }
    }
    return elements;
}

/// Keyed intervals in seconds from the start of the text.
struct Mark
{
    double begin;
    double end;
};

std::vector<Mark> KeyingOf(std::string_view text, double wpm, double speedDriftWpm,
                           double handTiming, Random &random, const Conditions &conditions = {},
                           Random *pauses = nullptr)
{
    // Stands in when no pause generator is given. With the default Conditions, pauseChance is 0,
    // so it is never drawn from.
    Random noPauses(0);
    const std::vector<Element> elements = ElementsOf(text, conditions, pauses ? *pauses : noPauses);
    double totalUnits = 0;
    for (const Element &e : elements)
        totalUnits += e.units;
    // A hand sender has their own dash to dot ratio as well as the scatter of each element.
    const double dashScale = 1.0 + handTiming * random.between(-0.5, 0.5);
    std::vector<Mark> marks;
    double t = 0;
    double unitsDone = 0;
    for (const Element &e : elements) {
        // The fraction of the text already sent, from 0 to 1. The max keeps the divisor at least
        // 1.
        const double done = unitsDone / std::max(1.0, totalUnits);
        const double step = done >= 0.5 ? conditions.speedStepWpm : 0.0;
        // Speed is never below 5 wpm. One dot lasts 1.2 / wpm seconds: 0.06 s at 20 wpm, so a dash
        // is 0.18 s.
        const double speed = std::max(5.0, wpm + speedDriftWpm * done + step);
        double seconds = e.units * 1.2 / speed;
        if (handTiming > 0) {
            if (e.keyed && e.units > 2)
                seconds *= dashScale;
            // Gaps are scattered too. The random generator advances only when handTiming is
            // positive.
            seconds *= 1.0 + handTiming * random.between(-1.0, 1.0);
        }
        if (e.keyed)
            marks.push_back({t, t + seconds});
        t += seconds;
        unitsDone += e.units;
    }
    if (!elements.empty())
        marks.push_back({t, t}); // the end of the text, unkeyed
    return marks;
}

/// 0..1 keying envelope of the marks with raised-cosine edges, added into `envelope`.
void AddEnvelope(const std::vector<Mark> &marks, double offsetSeconds, double sampleRate,
                 std::vector<float> &envelope, double edge = EdgeSeconds)
{
    const auto size = static_cast<long long>(envelope.size());
    for (const Mark &mark : marks) {
        if (mark.end <= mark.begin)
            continue;
        const double a = mark.begin + offsetSeconds;
        // A mark shorter than one edge is stretched so its rise can complete before the fall
        // starts.
        const double b = std::max(mark.end + offsetSeconds, a + edge);
        const long long first = std::max(0LL, static_cast<long long>(std::floor(a * sampleRate)));
        // The range runs past b by one edge to cover the fall, and is clipped to the buffer.
        const long long last
            = std::min(size - 1, static_cast<long long>(std::ceil((b + edge) * sampleRate)));
        for (long long n = first; n <= last; ++n) {
            const double t = static_cast<double>(n) / sampleRate;
            double value = 1.0;
            if (edge <= 0) {
                // Hard keying is a plain rectangle, which gives key clicks.
                value = t >= a && t < b ? 1.0 : 0.0;
            } else {
                if (t < a + edge)
                    value = 0.5 - 0.5 * std::cos(Pi * std::clamp((t - a) / edge, 0.0, 1.0));
                if (t > b)
                    value = std::min(
                        value, 0.5 + 0.5 * std::cos(Pi * std::clamp((t - b) / edge, 0.0, 1.0)));
            }
            // Taking the maximum rather than the sum keeps overlapping marks at or below 1.
            envelope[static_cast<std::size_t>(n)]
                = std::max(envelope[static_cast<std::size_t>(n)], static_cast<float>(value));
        }
    }
}

/// Random words of letters and digits, as another station might send.
std::string OtherStationText(Random &random, int words)
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text;
    for (int w = 0; w < words; ++w) {
        if (w > 0)
            text += ' ';
        // Each word is 2 to 6 characters long.
        const int length = 2 + random.index(5);
        for (int i = 0; i < length; ++i)
            text += alphabet[static_cast<std::size_t>(
                random.index(static_cast<int>(alphabet.size())))];
    }
    return text;
}

/// How far Doppler and retuning have moved the pitch `t` seconds after the text began.
double PitchOffsetHz(const Conditions &c, double t)
{
    double offset = 0;
    if (c.slideHzPerS != 0 && t > c.slideStartS) {
        const double sliding = t - c.slideStartS;
        offset
            += c.slideHzPerS * (c.slideSeconds > 0 ? std::min(sliding, c.slideSeconds) : sliding);
    }
    if (c.pitchJumpHz != 0 && c.pitchJumpEveryS > 0) {
        // Up, back down, up again: the operator chasing the Doppler keeps it near the pitch.
        const auto jumps = static_cast<long long>(std::floor(std::max(0.0, t) / c.pitchJumpEveryS));
        // Odd jump counts raise the pitch and even counts restore it. With jumps every 10 s, t =
        // 15 gives one jump (raised) and t = 25 gives two (back).
        offset += (jumps % 2 == 1) ? c.pitchJumpHz : 0.0;
    }
    return offset;
}

/// Adds a tone keyed by `envelope` with the pitch moving linearly by `driftHz`, and by
/// Doppler and retuning from `textStartS` on when `path` is given.
void AddTone(const std::vector<float> &envelope, double pitchHz, double driftHz, double amplitude,
             double sampleRate, double startPhase, std::vector<float> &out,
             const Conditions *path = nullptr, double textStartS = 0)
{
    double phase = startPhase;
    // The max avoids dividing by zero on an empty buffer. The drift then reaches driftHz at the
    // last sample.
    const double count = static_cast<double>(std::max<std::size_t>(1, out.size()));
    const bool sawtooth = path && path->keying == Conditions::Keying::Sawtooth;
    for (std::size_t n = 0; n < out.size(); ++n) {
        double frequency = pitchHz + driftHz * static_cast<double>(n) / count;
        if (path)
            frequency += PitchOffsetHz(*path, static_cast<double>(n) / sampleRate - textStartS);
        // The phase advances on every sample, keyed or not, so the tone keeps one continuous phase
        // across gaps.
        if (envelope[n] > 0) {
            // A sawtooth of the same power as the sine, its harmonics and all.
            const double wave = sawtooth ? std::sqrt(1.5) * (phase / Pi - 1.0) : std::sin(phase);
            out[n] += static_cast<float>(amplitude * envelope[n] * wave);
        }
        phase += 2.0 * Pi * frequency / sampleRate;
        // Wrapping keeps the phase in 0..2π, which both the sine and the sawtooth formula depend
        // on.
        if (phase > 2.0 * Pi)
            phase -= 2.0 * Pi;
    }
}

} // namespace

namespace {

/// What the new effects draw comes from a generator of its own, so that a recording that
/// uses none of them is drawn exactly as before.
Random PathRandom(const Conditions &conditions)
{
    // Seeded only from conditions.seed, so this stream is fixed per seed and separate from the
    // main generator.
    return Random(conditions.seed ^ 0x9e3779b9u);
}

/// Fast fading: `depthDb` down and back `hz` times a second, as a tumbling satellite's
/// antenna pattern sweeps past.
void ApplyFlutter(std::vector<float> &envelope, double rate, const Conditions &c, Random &random)
{
    if (c.flutterDb <= 0 || c.flutterHz <= 0)
        return;
    const double phase = random.between(0.0, 2.0 * Pi);
    for (std::size_t n = 0; n < envelope.size(); ++n) {
        const double t = static_cast<double>(n) / rate;
        const double depthDb
            = c.flutterDb * (0.5 - 0.5 * std::cos(2.0 * Pi * c.flutterHz * t + phase));
        // Converts dB to amplitude gain. At 15 dB the trough gain is about 0.18.
        envelope[n] *= static_cast<float>(std::pow(10.0, -depthDb / 20.0));
    }
}

/// Static crashes: bursts of noise 5 to 30 ms long, 3 to 20 times the keyed tone's
/// amplitude, dying away, at random moments.
void AddCrashes(std::vector<float> &audio, double rate, double amplitude, const Conditions &c,
                Random &random)
{
    if (c.crashesPerS <= 0)
        return;
    const double seconds = static_cast<double>(audio.size()) / rate;
    // Intervals drawn as −ln(u)/rate are exponential, so crashes arrive as a Poisson process
    // averaging crashesPerS.
    for (double t = -std::log(random.uniform()) / c.crashesPerS; t < seconds;
         t += -std::log(random.uniform()) / c.crashesPerS) {
        const double length = random.between(0.005, 0.03);
        const double peak = amplitude * random.between(3.0, 20.0);
        const auto first = static_cast<std::size_t>(t * rate);
        const auto last = std::min(audio.size(), first + static_cast<std::size_t>(length * rate));
        for (std::size_t n = first; n < last; ++n) {
            const double age = static_cast<double>(n - first) / rate;
            // The burst decays to e⁻³ (about 5 %) of its peak by the end of its length. Each
            // sample takes a fresh normal draw.
            audio[n] += static_cast<float>(peak * std::exp(-3 * age / length) * random.gaussian());
        }
    }
}

/// The receiver's filter and AGC, as `c` asks for them.
void ApplyReceiver(std::vector<float> &audio, double rate, const Conditions &c)
{
    if (c.filterWidthHz > 0)
        ApplyCwFilter(audio, rate, c.filterCentreHz > 0 ? c.filterCentreHz : c.pitchHz,
                      c.filterWidthHz);
    if (c.agc != Conditions::Agc::Off)
        ApplyAgc(audio, rate,
                 c.agc == Conditions::Agc::Fast     ? AgcSpeed::Fast
                 : c.agc == Conditions::Agc::Medium ? AgcSpeed::Medium
                                                    : AgcSpeed::Slow);
}

/// A run of wild samples, as a glitching sound card or a bad conversion leaves them.
void AddBurst(std::vector<float> &audio, double rate, const Conditions &c, Random &random)
{
    if (c.burstAtS < 0)
        return;
    // Both bounds are clipped to the buffer, so a burst starting past the end writes nothing.
    const auto first = std::min(audio.size(), static_cast<std::size_t>(c.burstAtS * rate));
    const auto last
        = std::min(audio.size(), first + static_cast<std::size_t>(c.burstSeconds * rate));
    for (std::size_t n = first; n < last; ++n)
        audio[n] = static_cast<float>(c.burstLevel * random.between(-1.0, 1.0));
}

/// Loud noise at a high rate is scaled down so that it fits a WAV file.
void FitFullScale(std::vector<float> &audio)
{
    float peak = 0;
    for (const float sample : audio)
        peak = std::max(peak, std::fabs(sample));
    // Scales only when the peak exceeds 0.9, keeping every sample within ±0.9.
    if (peak > 0.9f) {
        const float scale = 0.9f / peak;
        for (float &sample : audio)
            sample *= scale;
    }
}

} // namespace

// The fade phase and the noise both come from the path generator here, unlike in RenderMorse. The
// same seed therefore fades differently in the two.
void ApplyPath(std::vector<float> &audio, double amplitude, const Conditions &conditions)
{
    Random random = PathRandom(conditions);
    // The same clamp as RenderMorse, so times in seconds agree with the caller's rate inside that
    // range.
    const double rate = std::clamp(conditions.sampleRate, 1000.0, 192000.0);
    std::vector<float> gain(audio.size(), 1.0f);
    if (conditions.fadeDb > 0) {
        const double period = std::max(0.5, conditions.fadePeriodS);
        const double fadePhase = random.between(0.0, 2.0 * Pi);
        for (std::size_t n = 0; n < gain.size(); ++n) {
            const double t = static_cast<double>(n) / rate;
            const double depthDb
                = conditions.fadeDb * (0.5 - 0.5 * std::cos(2.0 * Pi * t / period + fadePhase));
            gain[n] *= static_cast<float>(std::pow(10.0, -depthDb / 20.0));
        }
    }
    ApplyFlutter(gain, rate, conditions, random);
    for (std::size_t n = 0; n < audio.size(); ++n)
        audio[n] *= gain[n];
    if (conditions.snrDb <= 90) {
        // At amplitude 0.25, SNR 3 dB and 8000 Hz: signal power 0.03125, band power about 0.0157,
        // times 4000/2500 gives sigma ≈ 0.158.
        const double signalPower = amplitude * amplitude / 2;
        const double bandPower = signalPower / std::pow(10.0, conditions.snrDb / 10);
        const double sigma = std::sqrt(bandPower * (rate / 2) / 2500.0);
        for (float &sample : audio)
            sample += static_cast<float>(sigma * random.gaussian());
    }
    AddCrashes(audio, rate, amplitude, conditions, random);
    ApplyReceiver(audio, rate, conditions);
    FitFullScale(audio);
    // The burst comes after FitFullScale, so its huge values are not scaled down and do not shrink
    // the rest of the audio.
    AddBurst(audio, rate, conditions, random);
}

// Main-generator draws happen in a fixed order: hand timing, fade phase, tone phase, the second
// station's seed, the hum phases, then the noise seed. Reordering them changes every recording for
// a given seed.
std::vector<float> RenderMorse(std::string_view text, const Conditions &conditions)
{
    Random random(conditions.seed);
    Random path = PathRandom(conditions);
    const double rate = std::clamp(conditions.sampleRate, 1000.0, 192000.0);
    const std::vector<Mark> marks
        = KeyingOf(text, std::max(1.0, conditions.wpm), conditions.speedDriftWpm,
                   conditions.handTiming, random, conditions, &path);
    const double textSeconds = marks.empty() ? 0.0 : marks.back().end;
    const double lead = std::max(0.0, conditions.leadSeconds);
    // Lead, text, one edge for the last fall, then the tail. Negative lead or tail counts as zero.
    const double total = lead + textSeconds + EdgeSeconds + std::max(0.0, conditions.tailSeconds);
    const auto count = static_cast<std::size_t>(std::ceil(total * rate));
    std::vector<float> out(count, 0.0f);

    std::vector<float> envelope(count, 0.0f);
    AddEnvelope(marks, lead, rate, envelope,
                conditions.keying == Conditions::Keying::Hard ? 0.0 : EdgeSeconds);
    if (conditions.fadeDb > 0) {
        const double period = std::max(0.5, conditions.fadePeriodS);
        const double fadePhase = random.between(0.0, 2.0 * Pi);
        for (std::size_t n = 0; n < count; ++n) {
            const double t = static_cast<double>(n) / rate;
            const double depthDb
                = conditions.fadeDb * (0.5 - 0.5 * std::cos(2.0 * Pi * t / period + fadePhase));
            envelope[n] *= static_cast<float>(std::pow(10.0, -depthDb / 20.0));
        }
    }
    ApplyFlutter(envelope, rate, conditions, path);
    // textStartS is the lead, so Doppler and pitch jumps are timed from the first element, not
    // from the start of the file.
    AddTone(envelope, conditions.pitchHz, conditions.driftHz, Amplitude, rate,
            random.between(0.0, 2.0 * Pi), out, &conditions, lead);

    if (conditions.secondStationOffsetHz != 0) {
        // The second station gets its own generator, seeded from one main draw, so its word count
        // does not move the main stream.
        Random other(random.next());
        const double otherWpm = other.between(14.0, 30.0);
        std::string otherText;
        std::vector<Mark> otherMarks;
        // Long enough to cover the whole recording.
        for (int words = 8;; words *= 2) {
            otherText = OtherStationText(other, words);
            otherMarks = KeyingOf(otherText, otherWpm, 0.0, 0.05, other);
            // The word count doubles until the text outlasts the recording, stopping once it
            // passes 4096 words.
            if (otherMarks.back().end > total || words > 4096)
                break;
        }
        std::vector<float> otherEnvelope(count, 0.0f);
        // The negative offset starts the other station up to 3 s before the recording, so it is
        // already mid-transmission at the first sample.
        AddEnvelope(otherMarks, -other.between(0.0, 3.0), rate, otherEnvelope);
        AddTone(otherEnvelope, conditions.pitchHz + conditions.secondStationOffsetHz, 0.0,
                Amplitude * std::pow(10.0, conditions.secondStationDb / 20.0), rate,
                other.between(0.0, 2.0 * Pi), out);
    }

    if (conditions.humDb > -150) {
        // 50 Hz and its harmonics falling as 1/k, together at the level asked.
        constexpr int Harmonics = 8;
        double weights = 0;
        for (int k = 1; k <= Harmonics; ++k)
            weights += 1.0 / (k * k);
        const double humPower = Amplitude * Amplitude / 2 * std::pow(10.0, conditions.humDb / 10);
        // Harmonic k has amplitude f/k, so the total power is f²·Σ1/k²/2. Solving that for
        // humPower gives this f. With 8 harmonics, Σ1/k² ≈ 1.527.
        const double fundamental = std::sqrt(2.0 * humPower / weights);
        std::array<double, Harmonics> phases{};
        for (double &p : phases)
            p = random.between(0.0, 2.0 * Pi);
        for (std::size_t n = 0; n < count; ++n) {
            const double t = static_cast<double>(n) / rate;
            double hum = 0;
            for (int k = 1; k <= Harmonics; ++k)
                hum += fundamental / k * std::sin(2.0 * Pi * 50.0 * k * t + phases[k - 1]);
            out[n] += static_cast<float>(hum);
        }
    }

    if (conditions.snrDb <= 90) {
        // White noise whose power within 2500 Hz is the keyed tone's power over the SNR.
        const double signalPower = Amplitude * Amplitude / 2;
        const double bandPower = signalPower / std::pow(10.0, conditions.snrDb / 10);
        const double sigma = std::sqrt(bandPower * (rate / 2) / 2500.0);
        // Noise has its own generator, so the count of noise draws does not disturb the main
        // stream.
        Random noise(random.next());
        for (float &sample : out)
            sample += static_cast<float>(sigma * noise.gaussian());
    }

    AddCrashes(out, rate, Amplitude, conditions, path);
    ApplyReceiver(out, rate, conditions);
    FitFullScale(out);
    AddBurst(out, rate, conditions, path);
    return out;
}

// Twelve numeric readings come first, each uniform over its inclusive range. The last four are
// two-character codes.
std::array<std::string, 16> RandomReadings(std::uint32_t seed)
{
    // Raw ranges of the numeric channels, a little wider so out-of-range values occur.
    static constexpr std::array<std::array<int, 2>, 12> ranges{{{95, 175},
                                                                {5, 255},
                                                                {0, 185},
                                                                {0, 185},
                                                                {0, 185},
                                                                {0, 185},
                                                                {60, 160},
                                                                {60, 160},
                                                                {60, 160},
                                                                {60, 160},
                                                                {60, 160},
                                                                {60, 160}}};
    static constexpr std::string_view codeAlphabet = "0123456789ABCDEFKO";
    Random random(seed ^ 0x5eed1234u);
    std::array<std::string, 16> readings;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const int low = ranges[i][0];
        const int high = ranges[i][1];
        // high − low + 1 makes both ends reachable: {95, 175} gives 81 values.
        readings[i] = std::to_string(low + random.index(high - low + 1));
    }
    for (std::size_t i = ranges.size(); i < readings.size(); ++i) {
        std::string code;
        for (int k = 0; k < 2; ++k)
            code += codeAlphabet[static_cast<std::size_t>(
                random.index(static_cast<int>(codeAlphabet.size())))];
        readings[i] = code;
    }
    return readings;
}

std::string BeaconText(const std::array<std::string, 16> &readings, bool russianIdentity)
{
    // The identity comes first, then each reading after a single space.
    std::string text = russianIdentity ? "KOWTEL" : "KOVTEL";
    for (const std::string &reading : readings) {
        text += ' ';
        text += reading;
    }
    return text;
}

// Assembles a 44-byte header and the samples in memory, little-endian, then writes them in one
// call.
bool WriteWav16(const std::string &path, const std::vector<float> &samples, double sampleRate)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    const auto rate = static_cast<std::uint32_t>(std::lround(sampleRate));
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    // Each sample takes two bytes. The RIFF size that follows is the data plus the remaining 36
    // header bytes.
    std::string bytes;
    bytes.reserve(44 + dataBytes);
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    bytes += "RIFF";
    put(36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2); // PCM
    put(1, 2); // mono
    put(rate, 4);
    // Byte rate and block align for one channel of two bytes per sample.
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    bytes += "data";
    put(dataBytes, 4);
    for (const float sample : samples) {
        // Non-finite samples become silence, and the rest are clipped to ±1 before scaling to
        // ±32767.
        const float clean = std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f;
        const auto value = static_cast<std::int16_t>(std::lround(clean * 32767.0f));
        put(static_cast<std::uint16_t>(value), 2);
    }
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.flush();
    return static_cast<bool>(file);
}

PassAudio RenderPass(std::uint32_t seed)
{
    PassAudio pass;
    Conditions &c = pass.conditions;
    c.seed = seed;
    c.snrDb = 3;
    c.fadeDb = 15;
    // Derived from the seed by modular arithmetic: fading period 8–12 s, speed 14–26 wpm, pitch
    // 450–950 Hz in 50 Hz steps.
    c.fadePeriodS = 8 + (seed * 7 % 5);
    c.wpm = 14 + (seed * 5 % 13);
    c.pitchHz = 450 + (seed * 37 % 11) * 50;
    pass.readings = RandomReadings(seed);
    std::string text;
    for (int f = 0; f < 4; ++f) {
        if (f > 0)
            text += ' ';
        text += BeaconText(pass.readings);
    }
    pass.audio = RenderMorse(text, c);
    return pass;
}

} // namespace Kovtel::TestAudio
