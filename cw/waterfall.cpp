#include "waterfall.h"

#include "fftw_planner.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Kovtel {

namespace {

/// The quietest power a bin reports, so silence draws as a finite floor.
constexpr float FloorDb = -150.0f;

/// The smallest power of two whose bins are no wider than `hzPerBin`.
int FftSizeFor(double sampleRate, double hzPerBin)
{
    int size = 16;
    while (sampleRate / size > hzPerBin && size < (1 << 20))
        size *= 2;
    return size;
}

} // namespace

struct Waterfall::State
{
    int bins = 0;
    double hzPerBin = 0;
    int fftSize = 0;
    double rowLength = 1;       ///< samples per row, not always a whole number
    std::vector<float> history; ///< the last fftSize samples, oldest at `next`
    std::size_t next = 0;       ///< where the next sample goes in `history`
    long long taken = 0;        ///< samples taken so far
    long long nextRowAt = 1;    ///< the sample count that completes the next row
    long long rowsMade = 0;
    std::vector<float> window;        ///< Hann, scaled so a full-scale sine reads 0 dB
    std::vector<int> firstFftBin;     ///< for each row bin, the FFT bins it spans
    std::vector<int> lastFftBin;      ///< inclusive; below firstFftBin when beyond Nyquist
    std::unique_ptr<Cw::RealFft> fft; ///< planned under the lock every FFTW plan shares

    void appendRow(std::vector<std::vector<float>> &rows)
    {
        const std::size_t size = history.size();
        float *in = fft->input();
        for (std::size_t i = 0; i < size; ++i)
            in[i] = history[(next + i) % size] * window[i];
        fft->execute();
        const fftwf_complex *out = fft->output();
        std::vector<float> row(std::size_t(bins), FloorDb);
        for (int b = 0; b < bins; ++b) {
            float strongest = 0;
            for (int k = firstFftBin[std::size_t(b)]; k <= lastFftBin[std::size_t(b)]; ++k)
                strongest = std::max(strongest, out[k][0] * out[k][0] + out[k][1] * out[k][1]);
            if (strongest > 0)
                row[std::size_t(b)] = std::max(FloorDb, 10.0f * std::log10(strongest));
        }
        rows.push_back(std::move(row));
    }
};

// Bin b is centred on b × hzPerBin and holds the strongest FFT bin within half a bin of it,
// so a tone drawn there reads its full power whatever the FFT size.
Waterfall::Waterfall(double sampleRate, double topHz, int bins, double rowSeconds)
    : m_state(std::make_unique<State>())
{
    State &s = *m_state;
    s.bins = std::max(1, bins);
    s.hzPerBin = topHz / s.bins;
    s.fftSize = FftSizeFor(sampleRate, s.hzPerBin);
    s.rowLength = std::max(1.0, rowSeconds * sampleRate);
    s.nextRowAt = std::max(1LL, std::llround(s.rowLength));
    s.history.assign(std::size_t(s.fftSize), 0.0f);

    // A sine of amplitude 1 gives |X| = N/4 under a Hann window: scale it back to 1.
    s.window.resize(std::size_t(s.fftSize));
    for (int i = 0; i < s.fftSize; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / s.fftSize);
        s.window[std::size_t(i)] = float(hann * 4.0 / s.fftSize);
    }

    const double fftHz = sampleRate / s.fftSize;
    const int nyquistBin = s.fftSize / 2;
    for (int b = 0; b < s.bins; ++b) {
        const double low = (b - 0.5) * s.hzPerBin;
        const double high = (b + 0.5) * s.hzPerBin;
        const int first = std::max(0, int(std::ceil(low / fftHz)));
        int last = int(std::ceil(high / fftHz)) - 1; // the bin range is half open
        last = std::min(last, nyquistBin);
        s.firstFftBin.push_back(first);
        s.lastFftBin.push_back(last);
    }

    s.fft = std::make_unique<Cw::RealFft>(s.fftSize);
}

Waterfall::~Waterfall() = default;

void Waterfall::feed(std::span<const float> samples, std::vector<std::vector<float>> &rows)
{
    State &s = *m_state;
    const std::size_t size = s.history.size();
    for (const float sample : samples) {
        s.history[s.next] = std::isfinite(sample) ? sample : 0.0f;
        s.next = (s.next + 1) % size;
        if (++s.taken == s.nextRowAt) {
            s.appendRow(rows);
            ++s.rowsMade;
            s.nextRowAt = std::max(s.taken + 1, std::llround((s.rowsMade + 1) * s.rowLength));
        }
    }
}

int Waterfall::bins() const
{
    return m_state->bins;
}

double Waterfall::hzPerBin() const
{
    return m_state->hzPerBin;
}

} // namespace Kovtel
