#pragma once

#include "token_command.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <cstdio>

namespace Kovtel {

/// The `frames add`, `satnogs send`, `satnogs fetch`, `satnogs decode` and `config share/token`
/// commands, built in a plugin of their own with Qt Network and the keychain, so the rest of
/// the program starts without them. Each is as the function of the same name in satnogs_cli.h
/// or token_command.h; the fetch sends the token TokenToSend() gives.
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
    virtual int runTokenConfig(TokenAction action, std::FILE *in, std::FILE *out, std::FILE *err)
        = 0;
    virtual int decodeSatnogsRecordings(const QString &historyFile, const QUrl &server,
                                        const QDateTime &since, std::FILE *out, std::FILE *err)
        = 0;
    /// The token a fetch sends, for the History window's fetch; a keychain that cannot be
    /// read is said in `problem`. It may wait for the keychain: never on a window's thread.
    virtual QString tokenToSend(QString *problem) = 0;
};

} // namespace Kovtel

#define KovtelSatnogsCommand_iid "org.kovtel.CwTelemetryDecoder.SatnogsCommand/4"
Q_DECLARE_INTERFACE(Kovtel::SatnogsCommand, KovtelSatnogsCommand_iid)
