#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <cstdio>

namespace Kovtel {

/// `frames add TEXT...`: stores each complete frame of the text as typed, by this station,
/// now; into the outbox too when sharing is on. Prints the counts. Returns 0 when every
/// frame was stored or already there, 1 when the history could not take them, 2 when the
/// text holds no complete frame.
int AddTypedFrames(const QString &historyFile, const QString &text, std::FILE *out, std::FILE *err);

/// `satnogs send`: sends what the outbox holds to `server`, retrying what fails for as long
/// as a retry falls within `waitSeconds`, and prints the counts. Returns 0 when nothing is
/// left queued, 1 when frames stay queued or the history fails, 2 for settings or a server
/// that cannot be used.
int SendOutbox(const QString &historyFile, const QUrl &server, int waitSeconds, std::FILE *out,
               std::FILE *err);

/// `satnogs fetch [--since DATE]`: stores the satellite's complete frames from SatNOGS DB,
/// sending `token` (none when empty) with each request. Returns 0 when every page was read, 1 when
/// a page failed (what came before stays), 2 for settings or a server that cannot be used.
int FetchFromSatnogs(const QString &historyFile, const QUrl &server, const QDateTime &since,
                     const QString &token, std::FILE *out, std::FILE *err);

/// `satnogs decode [--since DATE]`: decodes the recordings of the satellite's observations
/// on SatNOGS Network (`server`) not decoded before, and stores their complete frames.
/// Progress goes to `err`, the counts to `out`. Returns 0 when every observation listed was
/// decoded, 1 when the list, a recording or the history failed (the reason names the
/// server or the file), 2 for settings or a server that cannot be used.
int DecodeSatnogsRecordings(const QString &historyFile, const QUrl &server, const QDateTime &since,
                            std::FILE *out, std::FILE *err);

} // namespace Kovtel
