/*
 * Keeps, for each stream, the errno of its first failed write or flush, in one list under one
 * mutex so any thread may note or ask.
 */
#include "checked_output.h"

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

namespace Kovtel {

namespace {

std::mutex g_lock;
std::vector<std::pair<std::FILE *, int>> g_errors;

} // namespace

void NoteOutputError(std::FILE *stream, int error)
{
    const std::lock_guard<std::mutex> hold(g_lock);
    for (const auto &[kept, _] : g_errors) {
        if (kept == stream)
            return;
    }
    // A failure that left errno at 0 is kept as EIO, so a 0 from FirstOutputError() always means
    // no failure was noted.
    g_errors.emplace_back(stream, error != 0 ? error : EIO);
}

int FirstOutputError(std::FILE *stream)
{
    const std::lock_guard<std::mutex> hold(g_lock);
    for (const auto &[kept, error] : g_errors) {
        if (kept == stream)
            return error;
    }
    return 0;
}

bool WriteOut(std::FILE *stream, std::string_view bytes)
{
    // Cleared first so that an errno left by an earlier call is not taken as this write's reason.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size())
        return true;
    NoteOutputError(stream, errno);
    return false;
}

bool FlushOut(std::FILE *stream)
{
    errno = 0;
    if (std::fflush(stream) == 0)
        return true;
    NoteOutputError(stream, errno);
    return false;
}

} // namespace Kovtel
