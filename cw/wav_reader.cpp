// Placeholder until the reader lands.
#include "wav_reader.h"

namespace Kovtel {

bool WavReader::open(std::istream &in)
{
    m_in = &in;
    m_error = "not read yet";
    return false;
}
bool WavReader::read(std::vector<float> &out, std::size_t)
{
    out.clear();
    return false;
}

} // namespace Kovtel
