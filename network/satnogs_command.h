#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <cstdio>

namespace Kovtel {

/// The `frames add`, `satnogs send`, `satnogs fetch` and `satnogs decode` commands, built in a
/// plugin of their own with Qt Network, so the rest of the program starts without it. Each is as
/// the function of the same name in satnogs_cli.h.
class SatnogsCommand
{
public:
    virtual ~SatnogsCommand() = default;
    virtual int addTypedFrames(const QString &historyFile, const QString &text, std::FILE *out,
                               std::FILE *err)
        = 0;
    virtual int sendOutbox(const QString &historyFile, const QUrl &server, int waitSeconds,
                           std::FILE *out, std::FILE *err)
        = 0;
    virtual int fetchFromSatnogs(const QString &historyFile, const QUrl &server,
                                 const QDateTime &since, std::FILE *out, std::FILE *err)
        = 0;
    virtual int decodeSatnogsRecordings(const QString &historyFile, const QUrl &server,
                                        const QDateTime &since, std::FILE *out, std::FILE *err)
        = 0;
};

} // namespace Kovtel

#define KovtelSatnogsCommand_iid "org.kovtel.CwTelemetryDecoder.SatnogsCommand/2"
Q_DECLARE_INTERFACE(Kovtel::SatnogsCommand, KovtelSatnogsCommand_iid)
