#pragma once

#include <QString>

#include <cstdio>

namespace Kovtel {

/// The date, time and decimal separator a command-line report carries, as the window has
/// them at start-up.
struct ReportStamp
{
    QString date;
    QString time;
    QString decimalSeparator = QStringLiteral(".");
};

/// How the frames heard are printed: the text heard, tables of frames, or JSON lines.
enum class FrameOutput { Text, Frames, Json };

/// What to listen to and how to print it.
struct ListenOptions
{
    FrameOutput output = FrameOutput::Text;
    bool pass = false;       ///< combine the frames of each pass
    bool cutNumbers = false; ///< read cut numbers in numeric readings
    QString file;            ///< "-" for standard input
};

/// Decodes the Morse of a recording and prints what was heard to `out`; why the recording
/// cannot be read goes to `err`. Returns 0, or 2 when the recording cannot be read. Stops
/// early once `out` fails; the caller checks `out`.
int ListenToRecording(const ListenOptions &options, const ReportStamp &stamp, std::FILE *out,
                      std::FILE *err);

/// A beacon given as text, and where its report goes.
struct DecodeOptions
{
    bool json = false;
    bool cutNumbers = false;
    QString reportFile; ///< empty for no report
    QString text;
};

/// Prints the frames of the text to `out` and, when asked, writes the report of the last
/// complete frame as Save does. Returns 0, or 1 when the report is not written (no
/// complete frame, a file that is not a regular file, a failed write).
int DecodeBeaconText(const DecodeOptions &options, const ReportStamp &stamp, std::FILE *out,
                     std::FILE *err);

} // namespace Kovtel
