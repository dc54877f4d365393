#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Shared by the fuzz targets: turning the fuzzer's bytes into texts, and failing loudly.

namespace Kovtel::Fuzz {

/// Reads the bytes as UTF-8 but takes every structurally complete sequence, overlong or
/// encoding a surrogate, at face value, and any other byte as its Latin-1 character.
/// So the seed files stay readable text while every UTF-16 string, unpaired surrogates
/// and U+0000 ("\xC0\x80") included, can still be reached.
inline std::u16string textOfBytes(std::string_view bytes)
{
    std::u16string text;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = std::uint8_t(bytes[i]);
        const std::size_t length = lead >= 0xF0 && lead <= 0xF7   ? 4
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xC0 && lead <= 0xDF ? 2
                                                                  : 1;
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        bool complete = length > 1 && i + length <= bytes.size();
        for (std::size_t k = 1; complete && k < length; ++k) {
            const auto next = std::uint8_t(bytes[i + k]);
            complete = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (length == 1 || !complete || code > 0x10FFFF) {
            text.push_back(char16_t(lead));
            ++i;
            continue;
        }
        if (code > 0xFFFF) {
            text.push_back(char16_t(0xD800 + ((code - 0x10000) >> 10)));
            text.push_back(char16_t(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            text.push_back(char16_t(code));
        }
        i += length;
    }
    return text;
}

/// Splits the input at NUL bytes into exactly `count` texts: missing ones are empty and
/// anything past the last separator that is needed is ignored.
inline std::vector<std::u16string> fieldsOfInput(const std::uint8_t *data, std::size_t size,
                                                 std::size_t count)
{
    std::vector<std::u16string> fields;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::size_t start = 0;
    while (fields.size() < count && start <= input.size()) {
        std::size_t end = input.find('\0', start);
        if (end == std::string_view::npos)
            end = input.size();
        fields.push_back(textOfBytes(input.substr(start, end - start)));
        start = end + 1;
    }
    fields.resize(count);
    return fields;
}

/// A text for the failure message; characters outside ASCII as \uXXXX.
inline std::string printable(std::u16string_view text)
{
    std::string out;
    for (const char16_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(char(c));
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(c));
            out += escape;
        }
    }
    return out;
}

/// Stops the run with a message; libFuzzer then keeps the input as a crash artifact.
[[noreturn]] inline void fail(const std::string &message)
{
    std::fprintf(stderr, "invariant broken: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace Kovtel::Fuzz
