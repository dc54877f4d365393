/*
 * Decodes beacon frames found in a block of text for the command line and prints each one to out
 * as a table or as JSON lines. When a report file is named, the last complete frame is made into a
 * report and written over that file. The result is 1 only when the report cannot be written.
 * Finding no frame is warned of on err, and returns 0 unless a report was asked for.
 */
#include "listen_cli.h"

#include "checked_output.h"
#include "file_replace.h"
#include "frame_printing.h"
#include "quoted_name.h"
#include "report_text.h"
#include "system_code_page.h"

#include <algorithm>

namespace Kovtel {

int DecodeBeaconText(const DecodeOptions &options, const ReportStamp &stamp, std::FILE *out,
                     std::FILE *err)
{
    ReadingRules rules;
    rules.cutNumbers = options.cutNumbers;
    const std::vector<BeaconFrame> frames = FramesInText(options.text.toStdString(), rules);
    if (frames.empty())
        PrintText(
            err,
            QStringLiteral("%1: no beacon frame in the text\n").arg(QLatin1String(ProgramName)));
    // Frames found in text are printed untimed: their titles carry no " at … s".
    FramePrinter(options.json ? FrameOutput::Json : FrameOutput::Frames, false,
                 stamp.decimalSeparator, out)
        .take(frames);
    // Without a report file, the exit status does not depend on whether any frame was found.
    if (options.reportFile.isEmpty())
        return 0;

    // The report holds the last complete frame, as the window would after filling them in;
    // a doubtful frame is not filled in.
    const auto last = std::find_if(frames.rbegin(), frames.rend(),
                                   [](const BeaconFrame &frame) { return frame.complete; });
    const QString reportName = QuotedFileName(options.reportFile);
    // Either no frame was found or none was complete; both leave the file untouched.
    if (last == frames.rend()) {
        PrintText(err, QStringLiteral("%1: report not written: %2: no complete frame (doubtful and "
                                      "incomplete frames are not reported)\n")
                           .arg(QLatin1String(ProgramName), reportName));
        return 1;
    }
    // The report is encoded in the system code page. Its decimal separator and date come from the
    // stamp, not from the frame.
    const std::string bytes
        = ReportText(PanelOfFrame(*last, stamp, stamp.decimalSeparator), SystemCodePage());
    const ReplaceOutcome outcome = ReplaceWholeFile(options.reportFile.toStdU16String(), bytes);
    // Checked before the generic failure, so that a path naming a directory or device gets its own
    // message instead of a system error text.
    if (!outcome.notARegularFile.empty()) {
        PrintText(err, QStringLiteral("%1: report not written: %2 is %3, not a regular file; it is "
                                      "left as it is\n")
                           .arg(QLatin1String(ProgramName), reportName,
                                QString::fromLatin1(outcome.notARegularFile.data(),
                                                    qsizetype(outcome.notARegularFile.size()))));
        return 1;
    }
    if (!outcome.ok()) {
        PrintText(err, QStringLiteral("%1: report not written: %2: %3\n")
                           .arg(QLatin1String(ProgramName), reportName,
                                qt_error_string(outcome.systemError)));
        return 1;
    }
    return 0;
}

} // namespace Kovtel
