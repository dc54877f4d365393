#pragma once

#include "decoding.h"

#include <QString>

#include <string>
#include <string_view>

class QSaveFile;

namespace Kovtel {

/// The report's bare file name, so it lands in the working directory.
inline constexpr char ReportFileName[] = "kovtel_telem.txt";

/// A text in Windows-1252, one byte a character; "?" for what the code page cannot hold.
std::string EncodeWindows1252(std::u16string_view text);

/// The 26 lines of the snapshot report, encoded and ending in CR LF.
std::string ReportText(const PanelState &state);

/// How a Save went: on failure, the system's reason.
struct ReportOutcome
{
    bool saved = false;
    QString reason;
};

/// Writes the report into `file` and puts it in place in one step, or leaves the old one.
ReportOutcome WriteReport(const PanelState &state, QSaveFile &file);

/// Writes the report to ReportFileName in the working directory.
ReportOutcome WriteReport(const PanelState &state);

} // namespace Kovtel
