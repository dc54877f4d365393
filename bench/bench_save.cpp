// A thousand Saves of a full panel, each a report written beside the target and renamed
// over it, timed one by one: the operator feels the worst one, not the average.

#include "report_file.h"
#include "system_code_page.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace Kovtel;

constexpr int SaveCount = 1000;

PanelState realisticPanel()
{
    const char16_t *const readings[ChannelCount]
        = {u"135", u"123", u"100", u"50",  u"12", u"7",  u"125", u"118",
           u"97",  u"103", u"120", u"131", u"1A", u"OK", u"3",   u"FE"};
    PanelState state;
    for (int i = 0; i < ChannelCount; ++i)
        state.channels[std::size_t(i)].raw = readings[i];
    DecodeAll(state);
    state.date = u"12/03/2024";
    state.time = u"14:05:09";
    return state;
}

/// The file's identity on disk, to see that a Save put a new file in place.
unsigned long long fileIdentity(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat info;
    if (stat(QFile::encodeName(path).constData(), &info) == 0)
        return static_cast<unsigned long long>(info.st_ino);
#else
    Q_UNUSED(path)
#endif
    return 0;
}

/// The floor of an atomic Save on this file system: the same bytes written to a new
/// file, flushed to the disk, renamed over the target and the folder flushed. False when
/// the platform has no such floor here.
bool floorSave(const std::string &bytes, const QString &target)
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(target);
    const QByteArray temporary = path + ".new";
    const int fd = open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written
        = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fdatasync(fd) == 0;
    if (close(fd) != 0 || !written || rename(temporary.constData(), path.constData()) != 0)
        return false;
    // The rename made lasting too, as a Save does.
    const int folder = open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool synced = fsync(folder) == 0;
    return close(folder) == 0 && synced;
#else
    Q_UNUSED(bytes)
    Q_UNUSED(target)
    return false;
#endif
}

double percentile(const std::vector<double> &sorted, double fraction)
{
    const auto index = std::size_t(fraction * double(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

} // namespace

int main()
{
    // The report goes into the working directory; here that is a fresh temporary one,
    // on the file system named by KOVTEL_BENCH_TMPDIR (or TMPDIR) if set.
    const QString parent = qEnvironmentVariable("KOVTEL_BENCH_TMPDIR", QDir::tempPath());
    QTemporaryDir dir(parent + QStringLiteral("/kovtel-save-XXXXXX"));
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        std::fprintf(stderr, "No temporary directory under %s\n", qPrintable(parent));
        return 1;
    }
    const QString reportPath = dir.filePath(QLatin1String(ReportFileName));

    const PanelState state = realisticPanel();
    const std::string expected = ReportText(state, SystemCodePage());

    // The floor writes beside the report, in a directory of its own, one step after each
    // Save, so both see the same state of the disk.
    const QString floorPath = dir.filePath(QStringLiteral("floor/report.txt"));
    bool haveFloor = QDir(dir.path()).mkdir(QStringLiteral("floor"));

    std::vector<double> micros;
    std::vector<double> floorMicros;
    micros.reserve(SaveCount);
    floorMicros.reserve(SaveCount);
    int replaced = 0;
    for (int i = 0; i < SaveCount; ++i) {
        const unsigned long long before = fileIdentity(reportPath);
        const auto start = std::chrono::steady_clock::now();
        const ReportOutcome outcome = WriteReport(state);
        const auto end = std::chrono::steady_clock::now();
        if (!outcome.saved) {
            std::fprintf(stderr, "Save %d failed: %s\n", i + 1, qPrintable(outcome.reason));
            return 1;
        }
        if (fileIdentity(reportPath) != before)
            ++replaced;
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());

        if (haveFloor) {
            const auto floorStart = std::chrono::steady_clock::now();
            haveFloor = floorSave(expected, floorPath);
            const auto floorEnd = std::chrono::steady_clock::now();
            floorMicros.push_back(
                std::chrono::duration<double, std::micro>(floorEnd - floorStart).count());
        }
    }

    // The last report must be whole and alone: no partial copy left beside it.
    QFile report(reportPath);
    if (!report.open(QIODevice::ReadOnly)
        || report.readAll() != QByteArray::fromStdString(expected)) {
        std::fprintf(stderr, "The report on disk is not the report written\n");
        return 1;
    }
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    if (left != QStringList{QLatin1String(ReportFileName)}) {
        std::fprintf(stderr, "Files left beside the report: %s\n",
                     qPrintable(left.join(QLatin1String(", "))));
        return 1;
    }

    std::sort(micros.begin(), micros.end());
    std::printf("%d Saves of a %zu-byte report in %s\n", SaveCount, expected.size(),
                qPrintable(parent));
    std::printf("each put a new file in place: %d of %d\n", replaced, SaveCount);
    std::printf("median %.1f us, 90%% %.1f us, 99%% %.1f us, worst %.1f us\n",
                percentile(micros, 0.5), percentile(micros, 0.9), percentile(micros, 0.99),
                micros.back());
    const bool floorMeasured = haveFloor && floorMicros.size() == micros.size();
    if (floorMeasured) {
        std::sort(floorMicros.begin(), floorMicros.end());
        std::printf(
            "floor (write, fdatasync, rename, folder fsync of the same bytes): median %.1f us, "
            "worst %.1f us; Save / floor on the medians %.2fx\n",
            percentile(floorMicros, 0.5), floorMicros.back(),
            percentile(micros, 0.5) / percentile(floorMicros, 0.5));
    }
    // One line for the summary of bench/run.sh.
    std::printf("SAVE %.1f %.1f %.1f\n", percentile(micros, 0.5), micros.back(),
                floorMeasured ? percentile(floorMicros, 0.5) : 0.0);
    return 0;
}
