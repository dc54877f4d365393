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
    /// Set when the name stands for a folder, a device, a FIFO or a socket, which is left
    /// untouched: what it is ("a character device"). systemError is set too.
    std::string_view notARegularFile = {};

    bool ok() const { return systemError == 0; }
};

/// What stands at `target` when it is not a regular file (a link is followed): "a folder",
/// "a character device", "a block device", "a FIFO", "a socket", "not a regular file";
/// empty when it is a regular file or nothing is there.
std::string_view NonRegularKind(const std::filesystem::path &target);

/// Removes the temporary files a killed replacement of `target` left beside it: regular
/// files named after it with a dot and six letters or digits, last written over a minute
/// ago. A younger one may be another program's replacement under way, and is kept.
void RemoveStaleSiblings(const std::filesystem::path &target);

/// Puts `bytes` in the place of `target` whole, or leaves `target` as it was.
///
/// The bytes go to a new file beside the target, which is flushed to the disk, closed and
/// only then renamed over the target, so any failure leaves the previous file byte for
/// byte and removes the new one. When the folder allows no new file but the target itself
/// is writable, the target is overwritten in place and put back as it was on a failure.
/// On Windows a target another program holds open is tried again for about two seconds.
/// Only a regular file (or nothing) is replaced: a folder, a device, a FIFO or a socket
/// in its place is refused and left untouched. Stale temporary files of earlier
/// replacements that were killed are removed first.
ReplaceOutcome ReplaceWholeFile(const std::filesystem::path &target, std::string_view bytes);

} // namespace Kovtel
