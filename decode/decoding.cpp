#include "decoding.h"
#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace Kovtel {

namespace {

/// Blanks, tabs and line feeds count as absent wherever they stand in a reading.
constexpr bool isSkipped(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

/// Walks the characters of a reading that are not skipped; 0 stands for the end.
class Reader
{
public:
    explicit Reader(std::u16string_view text)
        : m_text(text)
    {
        skip();
    }

    char16_t peek() const { return m_pos < m_text.size() ? m_text[m_pos] : u'\0'; }
    void next()
    {
        ++m_pos;
        skip();
    }

private:
    void skip()
    {
        while (m_pos < m_text.size() && isSkipped(m_text[m_pos]))
            ++m_pos;
    }

    std::u16string_view m_text;
    std::size_t m_pos = 0;
};

constexpr bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

/// The value of c as a digit of the base, or -1.
constexpr int digitValue(char16_t c, int base)
{
    int value = -1;
    if (c >= u'0' && c <= u'9')
        value = c - u'0';
    else if (c >= u'a' && c <= u'f')
        value = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        value = c - u'A' + 10;
    return value < base ? value : -1;
}

constexpr char hexDigit(int value)
{
    return "0123456789abcdef"[value];
}

/// Reads "&H" or "&O" digits as an integer. The digits are gathered as hexadecimal so
/// that the conversion to double rounds once, however long the number is.
double readBasedInteger(Reader &reader, int base)
{
    std::string bits; // binary digits, for octal only
    std::string hex;
    for (int d; (d = digitValue(reader.peek(), base)) >= 0; reader.next()) {
        if (base == 16) {
            if (d != 0 || !hex.empty())
                hex.push_back(hexDigit(d));
        } else {
            for (int shift = 2; shift >= 0; --shift)
                bits.push_back(char('0' + ((d >> shift) & 1)));
        }
    }
    if (base == 8) {
        const std::size_t pad = (4 - bits.size() % 4) % 4;
        bits.insert(0, pad, '0');
        for (std::size_t i = 0; i < bits.size(); i += 4) {
            const int d = (bits[i] - '0') * 8 + (bits[i + 1] - '0') * 4 + (bits[i + 2] - '0') * 2
                          + (bits[i + 3] - '0');
            if (d != 0 || !hex.empty())
                hex.push_back(hexDigit(d));
        }
    }
    if (hex.empty())
        return 0.0;
    const NumberText::Parsed parsed = NumberText::ReadHexadecimal(hex);
    if (parsed.outOfRange)
        return std::numeric_limits<double>::infinity();
    return parsed.value;
}

/// Reads a decimal number: sign, digits, one point, exponent; stops at the first misfit.
double readDecimal(Reader &reader)
{
    std::string number;
    bool negative = false;
    if (reader.peek() == u'+' || reader.peek() == u'-') {
        negative = reader.peek() == u'-';
        reader.next();
    }
    if (negative)
        number.push_back('-');

    bool anyDigit = false;
    // Decimal exponent of the first non-zero digit, to tell an overflow from an underflow.
    long long leadingExponent = 0;
    bool nonZeroSeen = false;
    long long integerDigits = 0;
    for (; isDigit(reader.peek()); reader.next()) {
        const char c = char(reader.peek());
        number.push_back(c);
        anyDigit = true;
        if (c != '0' && !nonZeroSeen) {
            nonZeroSeen = true;
            leadingExponent = -integerDigits; // fixed below, once the count is known
        }
        ++integerDigits;
    }
    if (nonZeroSeen)
        leadingExponent += integerDigits - 1;
    if (reader.peek() == u'.') {
        number.push_back('.');
        reader.next();
        long long fractionDigits = 0;
        for (; isDigit(reader.peek()); reader.next()) {
            const char c = char(reader.peek());
            number.push_back(c);
            anyDigit = true;
            ++fractionDigits;
            if (c != '0' && !nonZeroSeen) {
                nonZeroSeen = true;
                leadingExponent = -fractionDigits;
            }
        }
    }
    if (!anyDigit)
        return negative ? -0.0 : 0.0;

    if (reader.peek() == u'E' || reader.peek() == u'e') {
        // The exponent counts only when at least one digit follows "E" and its sign.
        Reader afterE = reader;
        afterE.next();
        bool negativeExponent = false;
        if (afterE.peek() == u'+' || afterE.peek() == u'-') {
            negativeExponent = afterE.peek() == u'-';
            afterE.next();
        }
        if (isDigit(afterE.peek())) {
            constexpr long long ExponentCap = 1'000'000'000;
            long long exponent = 0;
            for (; isDigit(afterE.peek()); afterE.next())
                exponent = std::min(ExponentCap, exponent * 10 + (afterE.peek() - u'0'));
            // A capped exponent keeps its meaning and stays short enough to parse.
            number += negativeExponent ? "e-" : "e";
            number += std::to_string(exponent);
            leadingExponent += negativeExponent ? -exponent : exponent;
            reader = afterE;
        }
    }

    const NumberText::Parsed parsed = NumberText::ReadDecimal(number);
    if (parsed.outOfRange) {
        if (nonZeroSeen && leadingExponent > 0)
            return negative ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
        return negative ? -0.0 : 0.0;
    }
    return parsed.value;
}

} // namespace

double ValueOfText(std::u16string_view text)
{
    Reader reader(text);
    if (reader.peek() == u'&') {
        reader.next();
        const char16_t kind = reader.peek();
        if (kind == u'H' || kind == u'h' || kind == u'O' || kind == u'o') {
            reader.next();
            return readBasedInteger(reader, kind == u'H' || kind == u'h' ? 16 : 8);
        }
        return 0.0;
    }
    return readDecimal(reader);
}

namespace {

constexpr int SignificantDigits = 15;

/// A positive number as significant digits (no trailing zeros) and the decimal exponent
/// of the first digit.
struct Decimal
{
    std::string digits;
    int exponent = 0;
};

/// Splits the scientific form "d.ddde±x" into digits and exponent.
Decimal splitScientific(const char *begin, const char *end)
{
    Decimal decimal;
    const char *p = begin;
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.')
            decimal.digits.push_back(*p);
    }
    int exponent = 0;
    if (p != end)
        std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, end, exponent);
    decimal.exponent = exponent;
    return decimal;
}

/// |value| rounded to 15 significant digits, halves away from zero, judged on the
/// double's exact decimal value rather than on a shorter rounding of it.
Decimal roundedDecimal(double magnitude)
{
    // Seventeen digits settle the rounding unless the two digits past the fifteenth read
    // "50": the exact value may then lie on either side of the halfway point.
    char buffer[32];
    const char *end = NumberText::WriteScientific(std::begin(buffer), std::end(buffer), magnitude,
                                                  SignificantDigits + 1);
    Decimal decimal = splitScientific(buffer, end);
    bool roundUp = false;
    if (decimal.digits[15] != '5' || decimal.digits[16] != '0') {
        roundUp = decimal.digits[15] >= '5';
    } else {
        // A double has at most 767 significant digits, so this writes it exactly.
        char exact[800];
        end = NumberText::WriteScientific(std::begin(exact), std::end(exact), magnitude, 780);
        decimal = splitScientific(exact, end);
        roundUp = decimal.digits[15] >= '5';
    }
    decimal.digits.resize(SignificantDigits);
    if (roundUp) {
        int i = SignificantDigits - 1;
        while (i >= 0 && decimal.digits[i] == '9')
            decimal.digits[i--] = '0';
        if (i >= 0) {
            ++decimal.digits[i];
        } else {
            decimal.digits.insert(decimal.digits.begin(), '1');
            decimal.digits.pop_back();
            ++decimal.exponent;
        }
    }
    while (decimal.digits.size() > 1 && decimal.digits.back() == '0')
        decimal.digits.pop_back();
    return decimal;
}

void appendAscii(std::u16string &out, std::string_view ascii)
{
    out.append(ascii.begin(), ascii.end());
}

} // namespace

std::u16string FormatNumber(double value, std::u16string_view decimalSeparator)
{
    if (std::isnan(value))
        return u"NaN";
    if (std::isinf(value))
        return std::u16string(OverflowText);
    if (value == 0.0)
        return u"0"; // negative zero too

    const Decimal decimal = roundedDecimal(std::fabs(value));
    const auto &digits = decimal.digits;
    const int count = int(digits.size());
    const int leadingZeros = -decimal.exponent - 1; // zeros after the separator, below 1
    const bool exponentForm = decimal.exponent >= SignificantDigits
                              || (decimal.exponent < 0 && leadingZeros + count > SignificantDigits);

    std::u16string out;
    if (value < 0)
        out.push_back(u'-');
    if (exponentForm) {
        out.push_back(char16_t(digits[0]));
        if (count > 1) {
            out += decimalSeparator;
            appendAscii(out, std::string_view(digits).substr(1));
        }
        out.push_back(u'E');
        out.push_back(decimal.exponent < 0 ? u'-' : u'+');
        const int magnitude = std::abs(decimal.exponent);
        if (magnitude < 10)
            out.push_back(u'0');
        appendAscii(out, std::to_string(magnitude));
    } else if (decimal.exponent >= 0) {
        const int integerDigits = decimal.exponent + 1;
        for (int i = 0; i < integerDigits; ++i)
            out.push_back(i < count ? char16_t(digits[i]) : u'0');
        if (count > integerDigits) {
            out += decimalSeparator;
            appendAscii(out, std::string_view(digits).substr(integerDigits));
        }
    } else {
        out.push_back(u'0');
        out += decimalSeparator;
        out.append(leadingZeros, u'0');
        appendAscii(out, digits);
    }
    return out;
}

double Scaled(ScaleRule rule, double raw)
{
    switch (rule) {
    case ScaleRule::DivideBy10:
        return raw / 10;
    case ScaleRule::DivideBy100:
        return raw / 100;
    case ScaleRule::Minus100:
        return raw - 100;
    case ScaleRule::CopyText:
        break;
    }
    return raw;
}

void DecodeAll(PanelState &state, std::u16string_view decimalSeparator)
{
    for (const TelemetryChannel &channel : ChannelTable) {
        ChannelState &s = state.channels[std::size_t(channel.index)];
        if (!channel.isNumeric()) {
            s.display = s.raw;
            continue;
        }
        // An emptied entry keeps the last value on show, so the operator can retype.
        if (s.raw.empty())
            continue;
        const double raw = ValueOfText(s.raw);
        if (!std::isfinite(raw)) {
            s.display = OverflowText;
            s.range = RangeState::OutOfRange;
            continue;
        }
        s.display = FormatNumber(Scaled(channel.rule, raw), decimalSeparator);
        s.range = channel.lower <= raw && raw <= channel.upper ? RangeState::InRange
                                                               : RangeState::OutOfRange;
    }
}

} // namespace Kovtel
