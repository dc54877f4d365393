#pragma once

// The system calls under the file layer, in one table, so tests can make one fail the way
// the kernel does. Only the POSIX implementation of ReplaceWholeFile uses it.

#include <sys/types.h>

namespace Kovtel::SystemCalls {

struct Table
{
    int (*open)(const char *path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void *data, size_t size);
    ssize_t (*write)(int fd, const void *data, size_t size);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*ftruncate)(int fd, off_t size);
    int (*fchmod)(int fd, mode_t mode);
    /// fdatasync where the system has it (the report's metadata is its size alone), else fsync.
    int (*sync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char *from, const char *to);
    int (*unlink)(const char *path);
};

/// The table in use; it starts out holding the real calls.
Table &table();

/// The real calls, for a test to restore or to wrap.
const Table &real();

} // namespace Kovtel::SystemCalls
