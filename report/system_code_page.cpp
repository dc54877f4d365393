#include "system_code_page.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace Kovtel {

CodePage CodePageOf(const QLocale &locale)
{
    const QString language = QLocale::languageToCode(locale.language());
    const QString script = QLocale::scriptToCode(locale.script());
    return CodePageOfLanguage(language.toStdString(), script.toStdString());
}

CodePage SystemCodePage()
{
#ifdef Q_OS_WIN
    // A UTF-8 or double-byte system page cannot hold the report; the locale says which can.
    if (const std::optional<CodePage> page = CodePageNumbered(GetACP()))
        return *page;
#endif
    return CodePageOf(QLocale());
}

} // namespace Kovtel
