// ValueOfText on any text must return without a fault and never NaN; on a plain decimal
// number it must read exactly what the C library reads.

#include "decoding.h"
#include "fuzz_input.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

using namespace Kovtel;

namespace {

std::u16string widened(const std::string &ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

/// The same bytes written with the given alphabet only.
std::string spelledWith(const std::uint8_t *data, std::size_t size, std::string_view alphabet)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
        text.push_back(alphabet[data[i] % alphabet.size()]);
    return text;
}

void expectSameAsStrtod(const std::string &text)
{
    const double expected = std::strtod(text.c_str(), nullptr);
    const double actual = ValueOfText(widened(text));
    // Compared with ==, so a zero's sign does not count: "-" alone gives -0 here, +0 there.
    if (!(actual == expected)) {
        Fuzz::fail("ValueOfText(\"" + text + "\") = " + std::to_string(actual) + ", strtod reads "
                   + std::to_string(expected));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::setlocale(LC_ALL, "C");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::u16string text = Fuzz::textOfBytes(bytes);
    if (std::isnan(ValueOfText(text)))
        Fuzz::fail("ValueOfText(\"" + Fuzz::printable(text) + "\") is NaN");

    // Digits only: any length, so also far beyond the range of a double.
    expectSameAsStrtod(spelledWith(data, size, "0123456789"));
    // Sign, point and exponent in any order: both stop at the first character that does
    // not continue a number, and strtod's grammar has nothing else in this alphabet.
    expectSameAsStrtod(spelledWith(data, size, "0123456789.eE+-"));
    return 0;
}
