#include "file_replace.h"
#include "system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Kovtel {

namespace SystemCalls {

namespace {

int openFile(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

#ifdef __linux__
constexpr auto syncData = ::fdatasync;
#else
constexpr auto syncData = ::fsync;
#endif

const Table RealCalls{openFile, ::read,   ::write, ::lseek,  ::ftruncate,
                      ::fchmod, syncData, ::close, ::rename, ::unlink};

Table CallsInUse = RealCalls;

} // namespace

Table &table()
{
    return CallsInUse;
}

const Table &real()
{
    return RealCalls;
}

} // namespace SystemCalls

namespace {

const SystemCalls::Table &sys()
{
    return SystemCalls::table();
}

/// errno of the call that just failed; never 0, so a failure is never taken for success.
int lastError()
{
    return errno != 0 ? errno : EIO;
}

/// Writes all of `bytes`, going on after a short write as the kernel allows.
int writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = sys().write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written == 0 ? ENOSPC : lastError();
        bytes.remove_prefix(std::size_t(written));
    }
    return 0;
}

int syncAndClose(int fd)
{
    if (sys().sync(fd) != 0) {
        const int error = lastError();
        sys().close(fd);
        return error;
    }
    // A close can still report a failed write-back (NFS, some FUSE file systems).
    return sys().close(fd) != 0 ? lastError() : 0;
}

/// Makes the rename itself last through a power cut. The new report is whole by now and
/// the old one gone, so a failure here changes nothing the operator can act on.
void syncFolderOf(const std::string &target)
{
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    const int fd
        = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

/// A new, empty file beside `target` that no one else has: its descriptor, or -errno.
int createSibling(const std::string &target, std::string &name)
{
    static constexpr char Letters[]
        = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<std::size_t> letter(0, sizeof Letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + '.';
        for (int i = 0; i < 6; ++i)
            name += Letters[letter(random)];
        const int fd = sys().open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return -lastError();
    }
    return -EEXIST;
}

/// The bytes in a new file renamed over the target: 0, or the failing step's errno.
int replaceByRename(const std::string &target, std::string_view bytes, int &createError)
{
    std::string temporary;
    const int fd = createSibling(target, temporary);
    if (fd < 0) {
        createError = -fd;
        return createError;
    }
    // The new report keeps the old one's permissions, as an editor's save does.
    struct stat old
    {
    };
    if (::stat(target.c_str(), &old) == 0)
        sys().fchmod(fd, old.st_mode & 07777);

    int error = writeAll(fd, bytes);
    if (error != 0)
        sys().close(fd);
    else
        error = syncAndClose(fd);
    if (error == 0 && sys().rename(temporary.c_str(), target.c_str()) != 0)
        error = lastError();
    if (error != 0)
        sys().unlink(temporary.c_str());
    else
        syncFolderOf(target);
    return error;
}

/// Reads what `fd` holds from its start.
int readAll(int fd, std::string &content)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = sys().read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return lastError();
        if (got == 0)
            return 0;
        content.append(buffer, std::size_t(got));
    }
}

/// Writes `bytes` as the whole content of the open file, from its start.
int overwrite(int fd, std::string_view bytes)
{
    if (sys().lseek(fd, 0, SEEK_SET) != 0)
        return lastError();
    if (const int error = writeAll(fd, bytes); error != 0)
        return error;
    return sys().ftruncate(fd, off_t(bytes.size())) != 0 ? lastError() : 0;
}

/// Overwrites the target where it stands, and puts the old content back on a failure.
int replaceInPlace(const std::string &target, std::string_view bytes)
{
    const int fd = sys().open(target.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0)
        return lastError();
    // Checked again on the open file: something else may have taken the name meanwhile.
    struct stat opened
    {
    };
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        sys().close(fd);
        return EINVAL;
    }
    std::string previous;
    int error = readAll(fd, previous);
    if (error == 0)
        error = overwrite(fd, bytes);
    if (error != 0) {
        overwrite(fd, previous); // best effort: the old report is all there is to keep
        sys().sync(fd);
        sys().close(fd);
        return error;
    }
    return syncAndClose(fd);
}

/// The file a name stands for: a link is followed, so the report replaces its target.
std::string resolvedTarget(const std::filesystem::path &target)
{
    std::error_code error;
    if (std::filesystem::is_symlink(target, error)) {
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, error);
        if (!error)
            return resolved.string();
    }
    return target.string();
}

} // namespace

ReplaceOutcome ReplaceWholeFile(const std::filesystem::path &target, std::string_view bytes)
{
    const std::string path = resolvedTarget(target);
    // rename() would put the report in the place of a device or a FIFO: never.
    if (const std::string_view kind = NonRegularKind(path); !kind.empty()) {
        ReplaceOutcome refused;
        refused.systemError = kind == "a folder" ? EISDIR : EINVAL;
        refused.notARegularFile = kind;
        return refused;
    }
    RemoveStaleSiblings(path);
    int createError = 0;
    const int error = replaceByRename(path, bytes, createError);
    // A folder that takes no new file (a shared one, someone else's) may still hold a
    // report the operator can write: then it is overwritten where it is.
    const bool folderRefused = createError == EACCES || createError == EPERM;
    if (error != 0 && folderRefused && ::access(path.c_str(), F_OK) == 0) {
        const int inPlaceError = replaceInPlace(path, bytes);
        return {inPlaceError, inPlaceError == 0};
    }
    return {error, false};
}

} // namespace Kovtel
