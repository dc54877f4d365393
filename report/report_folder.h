#pragma once

#include <QString>

namespace Kovtel {

/// Makes the working directory a folder Save can write the report in.
///
/// Where the working directory at start-up takes no new file and holds no report the user
/// may overwrite (a program started from the Windows Start menu works in its install
/// folder, one started from the macOS Finder in "/"), the folder "Kovtel" in the user's
/// Documents, made when missing, becomes the working directory. Returns that folder, or an
/// empty string when the working directory stays as it is.
QString MoveToWritableFolder();

} // namespace Kovtel
