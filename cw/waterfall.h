#pragma once

#include <memory>
#include <span>
#include <vector>

namespace Kovtel {

/// Turns audio into rows of a waterfall from 0 to `topHz`, one row per `rowSeconds`.
class Waterfall
{
public:
    Waterfall(double sampleRate, double topHz = 3000, int bins = 300, double rowSeconds = 0.05);
    ~Waterfall();

    /// Appends every row completed by these samples; each row holds `bins` powers in dB.
    void feed(std::span<const float> samples, std::vector<std::vector<float>> &rows);

    int bins() const;
    double hzPerBin() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Kovtel
