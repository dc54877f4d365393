// Placeholder until the waterfall lands.
#include "waterfall.h"

namespace Kovtel {

struct Waterfall::State
{
    int bins = 0;
    double hzPerBin = 0;
};

Waterfall::Waterfall(double, double topHz, int bins, double)
    : m_state(std::make_unique<State>())
{
    m_state->bins = bins;
    m_state->hzPerBin = topHz / bins;
}
Waterfall::~Waterfall() = default;
void Waterfall::feed(std::span<const float>, std::vector<std::vector<float>> &) {}
int Waterfall::bins() const
{
    return m_state->bins;
}
double Waterfall::hzPerBin() const
{
    return m_state->hzPerBin;
}

} // namespace Kovtel
