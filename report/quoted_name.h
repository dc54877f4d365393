#pragma once

#include <QString>

namespace Kovtel {

/// A file's name as messages show it: in the system's separators, between single quotes,
/// with control characters escaped ("\n", "\t", "\x1b"), so a name cannot break a line
/// of the message or pass for another.
QString QuotedFileName(const QString &path);

} // namespace Kovtel
