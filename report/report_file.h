#pragma once

#include "report_text.h"

#include <QString>

namespace Kovtel {

/// How a Save went: on failure, the system's reason.
struct ReportOutcome
{
    bool saved = false;
    QString reason;
};

/// Writes the report to ReportFileName in the working directory.
ReportOutcome WriteReport(const PanelState &state);

} // namespace Kovtel
