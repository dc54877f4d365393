#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QObject;

namespace Kovtel {

/// What a SiDS telemetry POST carries (docs/satnogs.md).
struct SidsReport
{
    int noradId = 0;
    QString source; ///< the station's callsign
    QDateTime heardUtc;
    QString frameText;
    double latitude = 0;  ///< degrees, north positive
    double longitude = 0; ///< degrees, east positive
};

/// "2024-03-05T07:08:09.012Z": UTC with milliseconds.
QString SidsTimestamp(const QDateTime &time);
/// The frame's text as upper-case hex of its UTF-8 bytes.
QString SidsFrameHex(const QString &text);
/// The text a hex frame holds, or none for a hex that is not one (odd length, not hex).
std::optional<QString> TextOfFrameHex(const QString &hex);
/// "12.3456N" / "0.5000S" for a latitude, "12.3456E" / "3.2500W" for a longitude.
QString SidsLatitude(double degrees);
QString SidsLongitude(double degrees);
/// The form body of the POST (application/x-www-form-urlencoded).
QByteArray SidsFormBody(const SidsReport &report);

/// What to do with an outbox entry after the server's answer.
struct SidsVerdict
{
    enum class Kind { Sent, Refused, Retry };
    Kind kind = Kind::Retry;
    QString reason;          ///< the server's reason, or what failed
    qint64 retryAfterMs = 0; ///< for Retry: how long the server asked us to wait; 0 for none
};

/// Judges an answer: `status` 0 for no answer (network failure, timeout), `retryAfter` the
/// header as sent (seconds or an HTTP date), `body` the server's text.
SidsVerdict JudgeSidsAnswer(int status, const QByteArray &retryAfter, const QByteArray &body,
                            const QDateTime &nowUtc, const QString &networkError = {});

/// The wait before attempt `attempts + 1` after `attempts` failures: 1 s doubled each time
/// up to an hour, times a jitter factor of 0.5 to 1 taken from `random01` in [0, 1).
qint64 BackoffMs(int attempts, double random01);

/// Why the program will not talk to `url`: plain HTTP is allowed to loopback addresses
/// only, anything else must be HTTPS. Empty when the URL is acceptable.
QString RefusalOfServerUrl(const QUrl &url);

/// The User-Agent the program sends: "kovtel-decoder/<version>".
QByteArray UserAgent();

/// The network access every request of the program goes through. The first call also trusts
/// the certificate authorities of the PEM file SSL_CERT_FILE names, beside the system's, as
/// OpenSSL's own tools do: a station behind a private authority, or a test's, is reached.
QNetworkAccessManager *NewNetworkAccess(QObject *parent);

} // namespace Kovtel
