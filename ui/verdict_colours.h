#pragma once

#include "decoding.h"

#include <QColor>

namespace Kovtel {

/// The background a verdict paints behind a value, in the main window's value boxes and in
/// the History window's table; none for a value without a verdict.
inline QColor VerdictColour(RangeState range)
{
    switch (range) {
    case RangeState::InRange:
        return QColor(192, 255, 192);
    case RangeState::OutOfRange:
        return QColor(255, 192, 192);
    case RangeState::Untouched:
        break;
    }
    return {};
}

} // namespace Kovtel
