#pragma once

#include <filesystem>
#include <string_view>

namespace Kovtel {

/// How replacing a file went.
struct ReplaceOutcome
{
    /// The system's code for the step that failed (errno, or GetLastError() on Windows).
    int systemError = 0;
    /// True when the folder took no new file and the old file was overwritten where it is.
    bool inPlace = false;
    /// True when another program held the file open through every try (Windows only: an
    /// editor or a virus scanner may keep a file from being replaced while it has it open).
    bool heldOpen = false;

    bool ok() const { return systemError == 0; }
};

/// Puts `bytes` in the place of `target` whole, or leaves `target` as it was.
///
/// The bytes go to a new file beside the target, which is flushed to the disk, closed and
/// only then renamed over the target, so any failure leaves the previous file byte for
/// byte and removes the new one. When the folder allows no new file but the target itself
/// is writable, the target is overwritten in place and put back as it was on a failure.
/// On Windows a target another program holds open is tried again for about two seconds.
ReplaceOutcome ReplaceWholeFile(const std::filesystem::path &target, std::string_view bytes);

} // namespace Kovtel
