#pragma once

#include <cstdio>
#include <string_view>

namespace Kovtel {

// Writes to standard streams that keep the system's reason for the first failure: a later
// flush that succeeds (the failed bytes are gone) would otherwise hide it.

/// Writes all of `bytes`; false and the reason kept when the stream takes less.
bool WriteOut(std::FILE *stream, std::string_view bytes);

/// Flushes the stream; false and the reason kept when it fails.
bool FlushOut(std::FILE *stream);

/// Keeps `error` (an errno) as the reason of the stream's first failure, unless one is kept.
void NoteOutputError(std::FILE *stream, int error);

/// The errno of the first failed write or flush on the stream, or 0.
int FirstOutputError(std::FILE *stream);

} // namespace Kovtel
