#pragma once

#include "report_text.h"

#include <QLocale>

namespace Kovtel {

/// The code page Windows gives a locale, by its language and script.
CodePage CodePageOf(const QLocale &locale);

/// The system's ANSI code page: Windows' own where supported, else that of the locale.
CodePage SystemCodePage();

} // namespace Kovtel
