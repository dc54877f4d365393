#pragma once

// The stand-in for SatNOGS DB and Network (sids_server.py, run by SIDS_PYTHON from
// SIDS_SERVER, both defined by the test's build): started by a test, on a free port of
// 127.0.0.1 it prints, and stopped with it. Every request is logged as a JSON line to `log`.

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace Kovtel::TestSupport {

class SidsStandIn
{
public:
    SidsStandIn(const QString &log, int norad, const QStringList &arguments)
        : m_log(log)
    {
        m_process.start(QStringLiteral(SIDS_PYTHON),
                        QStringList{QStringLiteral(SIDS_SERVER), QStringLiteral("--log"), log,
                                    QStringLiteral("--norad"), QString::number(norad)}
                            + arguments);
        if (m_process.waitForReadyRead(10000)) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("PORT "))
                m_port = line.mid(5).toInt();
        }
    }
    ~SidsStandIn() { stop(); }
    SidsStandIn(const SidsStandIn &) = delete;
    SidsStandIn &operator=(const SidsStandIn &) = delete;

    /// 0 when it did not start.
    int port() const { return m_port; }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString log() const { return m_log; }
    void stop()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
    QString m_log;
    int m_port = 0;
};

/// One frame as SatNOGS DB's telemetry list gives it: the text's hex, the observer and
/// the time.
inline QJsonObject TelemetryEntry(int norad, const char *text, const char *observer,
                                  const char *time)
{
    return QJsonObject{{"sat_id", "XXXX-0000"},
                       {"norad_cat_id", norad},
                       {"frame", QString::fromLatin1(QByteArray(text).toHex().toUpper())},
                       {"observer", QLatin1String(observer)},
                       {"timestamp", QLatin1String(time)}};
}

} // namespace Kovtel::TestSupport
