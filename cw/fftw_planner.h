#pragma once

#include <fftw3.h>

#include <cstddef>
#include <mutex>

namespace Kovtel::Cw {

/// FFTW's planner keeps global state and is not thread-safe: every plan in the program is
/// made and destroyed under this one lock. Executing a plan needs no lock.
std::mutex &FftwPlannerMutex();

/// A real-to-complex forward FFT of one size, with FFTW's aligned buffers.
class RealFft
{
public:
    explicit RealFft(int size);
    ~RealFft();
    RealFft(const RealFft &) = delete;
    RealFft &operator=(const RealFft &) = delete;

    int size() const { return m_size; }
    /// `size()` samples to transform.
    float *input() { return m_in; }
    /// `size() / 2 + 1` bins, valid after `execute()`.
    const fftwf_complex *output() const { return m_out; }
    void execute() { fftwf_execute(m_plan); }

private:
    int m_size;
    float *m_in = nullptr;
    fftwf_complex *m_out = nullptr;
    fftwf_plan m_plan = nullptr;
};

} // namespace Kovtel::Cw
