#include "history_csv.h"

#include <QIODevice>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace Kovtel {

namespace {

QString csvField(const QString &text)
{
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
    QStringList columns{QStringLiteral("taken_utc"), QStringLiteral("date_text"),
                        QStringLiteral("time_text"), QStringLiteral("source")};
    for (int i = 0; i < ChannelCount; ++i)
        columns << HistoryColumns::reading(i) << HistoryColumns::value(i);

    QSqlQuery query(store.database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM snapshot%2 ORDER BY taken_utc, id")
                      .arg(columns.join(QLatin1Char(',')), filter.where()));
    filter.bindTo(query);
    if (!query.exec())
        return failed(query.lastError().text());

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
        return failed(query.lastError().text());
    return true;
}

} // namespace Kovtel
