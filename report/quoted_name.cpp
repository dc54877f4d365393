/*
 * Quotes a path for messages: system separators, single quotes around it, and C0 and C1 control
 * characters and DEL written as escapes.
 */
#include "quoted_name.h"

#include <QDir>

namespace Kovtel {

QString QuotedFileName(const QString &path)
{
    QString quoted = QStringLiteral("'");
    for (const QChar c : QDir::toNativeSeparators(path)) {
        const char16_t code = c.unicode();
        // For example, a tab becomes "\t" and the escape character 0x1B becomes "\x1b", padded to
        // two hex digits.
        if (code == u'\n')
            quoted += QLatin1String("\\n");
        else if (code == u'\r')
            quoted += QLatin1String("\\r");
        else if (code == u'\t')
            quoted += QLatin1String("\\t");
        else if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0))
            quoted += QStringLiteral("\\x%1").arg(unsigned(code), 2, 16, QLatin1Char('0'));
        else
            quoted += c;
    }
    return quoted + QLatin1Char('\'');
}

} // namespace Kovtel
