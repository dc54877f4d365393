/*
 * Saves the report in the working directory and turns the result into a message. It encodes the
 * report in the system's code page, replaces the file, then checks the outcome in a fixed order: a
 * non-regular target, then a held-open target with advice to close it, then any other system
 * error.
 */
#include "report_file.h"
#include "system_code_page.h"

#include "file_replace.h"

#include <QtGlobal>

namespace Kovtel {

ReportOutcome WriteReport(const PanelState &state)
{
    const std::string bytes = ReportText(state, SystemCodePage());
    const ReplaceOutcome outcome = ReplaceWholeFile(ReportFileName, bytes);
    if (!outcome.notARegularFile.empty())
        return {false, QStringLiteral("%1 is %2, not a regular file; it is left as it is.")
                           .arg(QLatin1String(ReportFileName),
                                QString::fromLatin1(outcome.notARegularFile.data(),
                                                    qsizetype(outcome.notARegularFile.size())))};
    if (outcome.heldOpen)
        return {false, qt_error_string(outcome.systemError)
                           + QStringLiteral("\n\nAnother program may have the report open: close "
                                            "it there, then Save again.")};
    if (!outcome.ok())
        return {false, qt_error_string(outcome.systemError)};
    return {true, {}};
}

} // namespace Kovtel
