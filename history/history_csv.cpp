#include "history_csv.h"

#include "quoted_name.h"

#include <QIODevice>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <string_view>

namespace Kovtel {

namespace {

/// A number as the history stores values: digits with an optional sign, decimal point (or
/// the comma some locales show) and exponent. A spreadsheet reads it as the number it is.
bool isPlainNumber(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    const auto digits = [&] {
        const qsizetype first = i;
        while (i < n && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        return i > first;
    };
    if (i < n && (text[i] == u'-' || text[i] == u'+'))
        ++i;
    if (!digits())
        return false;
    if (i < n && (text[i] == u'.' || text[i] == u',')) {
        ++i;
        if (!digits())
            return false;
    }
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'-' || text[i] == u'+'))
            ++i;
        if (!digits())
            return false;
    }
    return i == n;
}

/// Appends a cell to a CSV line. A cell a spreadsheet would take for a formula ("=", "+",
/// "-", "@", a tab or a carriage return first) gets a "'" in front, so it is shown as the
/// text it is; a plain number ("-12.5") stays a number. A cell holding a comma, a quote or a
/// line break is quoted.
void appendCsvField(QString &line, const QString &cell)
{
    static constexpr char16_t Triggers[] = u"=+-@\t\r";
    const bool formula
        = !cell.isEmpty()
          && std::u16string_view(Triggers).find(cell.front().unicode()) != std::u16string_view::npos
          && !isPlainNumber(cell);
    bool quoted = false;
    for (const QChar c : cell) {
        if (c == u',' || c == u'"' || c == u'\n' || c == u'\r') {
            quoted = true;
            break;
        }
    }
    if (!quoted) {
        if (formula)
            line += QLatin1Char('\'');
        line += cell;
        return;
    }
    line += QLatin1Char('"');
    if (formula)
        line += QLatin1Char('\'');
    for (const QChar c : cell) {
        if (c == u'"')
            line += QLatin1Char('"');
        line += c;
    }
    line += QLatin1Char('"');
}

} // namespace

QString HistoryCsvHeader()
{
    QStringList names{QStringLiteral("utc"), QStringLiteral("date"), QStringLiteral("time"),
                      QStringLiteral("source")};
    for (const TelemetryChannel &channel : ChannelTable) {
        const QString mnemonic = ToQString(channel.mnemonic);
        names << mnemonic + QStringLiteral("_reading") << mnemonic + QStringLiteral("_value");
    }
    return names.join(QLatin1Char(','));
}

bool WriteHistoryCsv(const HistoryStore &store, const HistoryFilter &filter, QIODevice &out,
                     QString *error)
{
    const auto failed = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const auto databaseFailed = [&failed, &store](const QSqlError &sqlError) {
        const QString why = SqlErrorText(sqlError);
        return failed(QStringLiteral("the history %1 cannot be read: %2")
                          .arg(QuotedFileName(store.path()), why));
    };
    QStringList columns = HistoryColumns::head();
    for (int i = 0; i < ChannelCount; ++i)
        columns << HistoryColumns::reading(i) << HistoryColumns::value(i);

    QSqlQuery query(store.database());
    query.setForwardOnly(true);
    if (!query.prepare(HistoryColumns::select(columns, filter.where())))
        return databaseFailed(query.lastError());
    filter.bindTo(query);
    if (!query.exec())
        return databaseFailed(query.lastError());

    // Lines are gathered and written some tens of kilobytes at a time.
    QByteArray pending;
    const auto write = [&out, &pending](const QString &line) {
        pending += line.toUtf8();
        pending += "\r\n";
        if (pending.size() < 64 * 1024)
            return true;
        const bool written = out.write(pending) == pending.size();
        pending.clear();
        return written;
    };
    if (!write(HistoryCsvHeader()))
        return failed(out.errorString());
    QString line;
    while (query.next()) {
        line.clear();
        line += QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC)
                    .toString(Qt::ISODateWithMs);
        for (int c = 1; c < columns.size(); ++c) {
            line += QLatin1Char(',');
            appendCsvField(line, query.value(c).toString());
        }
        if (!write(line))
            return failed(out.errorString());
    }
    if (!pending.isEmpty() && out.write(pending) != pending.size())
        return failed(out.errorString());
    if (query.lastError().isValid())
        return databaseFailed(query.lastError());
    return true;
}

} // namespace Kovtel
