/*
 * Replaces a file's whole content on Windows and reports any failure as a nonzero Windows error
 * code. ReplaceWholeFile turns down folders and other non-regular targets, clears stale siblings,
 * then writes the bytes into a new sibling, flushes it and renames it over the target. While the
 * target looks held open by another program, the rename is tried again. When the folder refuses
 * the new sibling with access denied but the target exists, the target is rewritten in place
 * instead, and its old content is written back if that fails.
 */
#include "file_replace.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace Kovtel {

namespace {

/// GetLastError() of the call that just failed; never 0.
int lastError()
{
    const DWORD error = GetLastError();
    // Callers take 0 as success, so a failure that left no error code still reports
    // ERROR_GEN_FAILURE.
    return error != 0 ? int(error) : int(ERROR_GEN_FAILURE);
}

int writeAll(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        // WriteFile takes a DWORD count, so at most 1 GiB goes per call: 3 GiB takes three calls.
        const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr))
            return lastError();
        // A write that takes no bytes would loop forever, so it counts as a full disk.
        if (written == 0)
            return int(ERROR_DISK_FULL);
        bytes.remove_prefix(written);
    }
    return 0;
}

int flushAndClose(HANDLE file)
{
    if (!FlushFileBuffers(file)) {
        const int error = lastError();
        CloseHandle(file);
        return error;
    }
    return CloseHandle(file) ? 0 : lastError();
}

HANDLE createSibling(const std::wstring &target, std::wstring &name, int &error)
{
    static constexpr wchar_t Letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    // The upper bound drops the array's terminating null, leaving the 36 letters and digits.
    std::uniform_int_distribution<std::size_t> letter(0, std::size(Letters) - 2);
    // CREATE_NEW never opens an existing file, so only a name clash moves on to a new name. Any
    // other error ends the search at once. After 100 clashes, error holds the last clash code.
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + L'.';
        for (int i = 0; i < 6; ++i)
            name += Letters[letter(random)];
        const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        error = lastError();
        if (error != int(ERROR_FILE_EXISTS) && error != int(ERROR_ALREADY_EXISTS))
            return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

/// Whether a failed rename onto the target may pass once another program lets go of it.
/// A read-only file or a folder in the way refuses for good, and at once.
bool mayBeHeldOpen(int error, const std::wstring &target)
{
    if (error == int(ERROR_SHARING_VIOLATION) || error == int(ERROR_LOCK_VIOLATION))
        return true;
    if (error != int(ERROR_ACCESS_DENIED))
        return false;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES
           && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

constexpr int RenameTries = 20;
constexpr DWORD RenamePauseMilliseconds = 100;

/// Renames the new file over the target, trying again while the target is held open.
int renameOver(const std::wstring &temporary, const std::wstring &target, bool &heldOpen)
{
    for (int tried = 1;; ++tried) {
        if (MoveFileExW(temporary.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return 0;
        const int error = lastError();
        heldOpen = mayBeHeldOpen(error, target);
        // With 20 tries and 19 pauses of 100 ms, a held-open target is waited on for about two
        // seconds before giving up.
        if (!heldOpen || tried == RenameTries)
            return error;
        Sleep(RenamePauseMilliseconds);
    }
}

int replaceByRename(const std::wstring &target, std::string_view bytes, int &createError,
                    bool &heldOpen)
{
    std::wstring temporary;
    const HANDLE file = createSibling(target, temporary, createError);
    if (file == INVALID_HANDLE_VALUE)
        return createError;
    int error = writeAll(file, bytes);
    if (error != 0)
        CloseHandle(file);
    else
        error = flushAndClose(file);
    // The rename runs only after the new file's data has been flushed and its handle closed.
    if (error == 0)
        error = renameOver(temporary, target, heldOpen);
    // On any failure the sibling is removed. On success it has become the target.
    if (error != 0)
        DeleteFileW(temporary.c_str());
    return error;
}

int readAll(HANDLE file, std::string &content)
{
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr))
            return lastError();
        if (got == 0)
            return 0;
        content.append(buffer, got);
    }
}

int overwrite(HANDLE file, std::string_view bytes)
{
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return lastError();
    if (const int error = writeAll(file, bytes); error != 0)
        return error;
    return SetEndOfFile(file) ? 0 : lastError();
}

int replaceInPlace(const std::wstring &target, std::string_view bytes)
{
    // Only readers are let in while the old content is read and the new one written.
    const HANDLE file = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return lastError();
    std::string previous;
    // The old content is held in memory so a failed overwrite can put it back.
    int error = readAll(file, previous);
    if (error == 0)
        error = overwrite(file, bytes);
    if (error != 0) {
        overwrite(file, previous); // best effort: the old report is all there is to keep
        FlushFileBuffers(file);
        CloseHandle(file);
        return error;
    }
    return flushAndClose(file);
}

} // namespace

ReplaceOutcome ReplaceWholeFile(const std::filesystem::path &target, std::string_view bytes)
{
    if (const std::string_view kind = NonRegularKind(target); !kind.empty()) {
        ReplaceOutcome refused;
        // A folder gets ERROR_DIRECTORY; every other non-regular kind gets ERROR_INVALID_NAME.
        refused.systemError = kind == "a folder" ? int(ERROR_DIRECTORY) : int(ERROR_INVALID_NAME);
        refused.notARegularFile = kind;
        return refused;
    }
    RemoveStaleSiblings(target);
    const std::wstring path = target.wstring();
    int createError = 0;
    bool heldOpen = false;
    const int error = replaceByRename(path, bytes, createError, heldOpen);
    // A folder that takes no new file may still hold a report the operator can write.
    if (error != 0 && createError == int(ERROR_ACCESS_DENIED)
        && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        const int inPlaceError = replaceInPlace(path, bytes);
        return {inPlaceError, inPlaceError == 0, false};
    }
    // heldOpen counts only alongside a failure, so a rename that succeeded after retries reports
    // no held-open target.
    return {error, false, error != 0 && heldOpen};
}

} // namespace Kovtel
