/*
 * Holds the one planner lock for the program and a RealFft's FFTW buffers and plan, taking the
 * lock only around making and destroying plans.
 */
#include "fftw_planner.h"

namespace Kovtel::Cw {

std::mutex &FftwPlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

RealFft::RealFft(int size)
    : m_size(size)
{
    m_in = fftwf_alloc_real(static_cast<std::size_t>(size));
    m_out = fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1));
    const std::lock_guard guard(FftwPlannerMutex());
    // FFTW_ESTIMATE plans without trial transforms, so the buffers are not overwritten.
    m_plan = fftwf_plan_dft_r2c_1d(size, m_in, m_out, FFTW_ESTIMATE);
}

RealFft::~RealFft()
{
    {
        const std::lock_guard guard(FftwPlannerMutex());
        if (m_plan)
            fftwf_destroy_plan(m_plan);
    }
    // Freeing the buffers needs no planner lock.
    fftwf_free(m_in);
    fftwf_free(m_out);
}

} // namespace Kovtel::Cw
