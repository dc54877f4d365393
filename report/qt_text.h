#pragma once

#include <QString>

#include <string_view>

namespace Kovtel {

/// The core's UTF-16 text as a QString: the one bridge between the two, for every layer.
inline QString ToQString(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

} // namespace Kovtel
