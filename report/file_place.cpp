/*
 * NonRegularKind() maps what std::filesystem::status() reports to a short description.
 * RemoveStaleSiblings() lists the target's folder and deletes each entry that isTemporaryNameOf()
 * the target, is a plain regular file and was last written over a minute ago. Neither reports
 * errors: a folder that cannot be listed is left alone.
 */
#include "file_replace.h"

#include <chrono>
#include <string>

namespace Kovtel {

std::string_view NonRegularKind(const std::filesystem::path &target)
{
    std::error_code error;
    switch (std::filesystem::status(target, error).type()) {
    case std::filesystem::file_type::none:
    case std::filesystem::file_type::not_found:
    case std::filesystem::file_type::regular:
        // none comes from a failed status() call, whose error is dropped, so a path that cannot be
        // examined passes like a missing one.
        return {};
    case std::filesystem::file_type::directory:
        return "a folder";
    case std::filesystem::file_type::character:
        return "a character device";
    case std::filesystem::file_type::block:
        return "a block device";
    case std::filesystem::file_type::fifo:
        return "a FIFO";
    case std::filesystem::file_type::socket:
        return "a socket";
    default:
        return "not a regular file";
    }
}

namespace {

bool isTemporaryNameOf(const std::string &name, const std::string &target)
{
    constexpr std::size_t Suffix = 6;
    // For target "report.txt" (10 characters), a name must be 17 long, start with "report.txt."
    // and end in six letters or digits, as in "report.txt.a1B2c3".
    if (name.size() != target.size() + 1 + Suffix || name.compare(0, target.size(), target) != 0
        || name[target.size()] != '.')
        return false;
    for (std::size_t i = target.size() + 1; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

} // namespace

void RemoveStaleSiblings(const std::filesystem::path &target)
{
    constexpr auto StaleAfter = std::chrono::minutes(1);
    const std::filesystem::path folder
        = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::string name = target.filename().string();
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const std::filesystem::directory_entry &entry : entries) {
        if (!isTemporaryNameOf(entry.path().filename().string(), name))
            continue;
        std::error_code entryError;
        // is_regular_file() follows links, so the is_symlink() check keeps a link to a regular
        // file from being removed.
        if (!entry.is_regular_file(entryError) || entry.is_symlink(entryError))
            continue;
        const auto written = entry.last_write_time(entryError);
        // A file whose last write time cannot be read is kept.
        if (!entryError && now - written > StaleAfter)
            std::filesystem::remove(entry.path(), entryError);
    }
}

} // namespace Kovtel
