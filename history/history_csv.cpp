#include "history_csv.h"

#include "quoted_name.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <string_view>

namespace Kovtel {

namespace {

/// A number as the history stores values: digits with an optional sign, decimal point (or
/// the comma some locales show) and
/// exponent. A spreadsheet reads it as the number it is.
bool isPlainNumber(const QString &text)
{
    static const QRegularExpression number(
        QStringLiteral("^[-+]?[0-9]+([.,][0-9]+)?([eE][-+]?[0-9]+)?$"));
    return number.match(text).hasMatch();
}

/// A cell a spreadsheet would take for a formula ("=", "+", "-", "@", a tab or a carriage
/// return first) gets a "'" in front, so it is shown as the text it is; a plain number
/// ("-12.5") stays a number.
QString guardedAgainstFormula(const QString &text)
{
    if (text.isEmpty() || isPlainNumber(text))
        return text;
    static constexpr char16_t Triggers[] = u"=+-@\t\r";
    if (std::u16string_view(Triggers).find(text.front().unicode()) == std::u16string_view::npos)
        return text;
    return QLatin1Char('\'') + text;
}

QString csvField(const QString &cell)
{
    const QString text = guardedAgainstFormula(cell);
    const bool plain = !text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
                       && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'));
    if (plain)
        return text;
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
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
        const QString why
            = sqlError.databaseText().isEmpty() ? sqlError.text() : sqlError.databaseText();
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

    const auto write = [&out](const QString &line) {
        const QByteArray bytes = (line + QStringLiteral("\r\n")).toUtf8();
        return out.write(bytes) == bytes.size();
    };
    if (!write(HistoryCsvHeader()))
        return failed(out.errorString());
    QStringList fields;
    while (query.next()) {
        fields.clear();
        fields << QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC)
                      .toString(Qt::ISODateWithMs);
        for (int c = 1; c < columns.size(); ++c)
            fields << csvField(query.value(c).toString());
        if (!write(fields.join(QLatin1Char(','))))
            return failed(out.errorString());
    }
    if (query.lastError().isValid())
        return databaseFailed(query.lastError());
    return true;
}

} // namespace Kovtel
