/*
 * Formats and judges SiDS telemetry reports. A report becomes a URL-encoded form body with a UTC
 * timestamp, the frame as upper-case UTF-8 hex, and hemisphere-lettered coordinates. The server's
 * answer is sorted into sent, refused or retry, with any Retry-After wait, and failed attempts get
 * a jittered exponential backoff. The file also vets server URLs and creates the network access
 * manager, extending the default TLS configuration once from SSL_CERT_FILE.
 */
#include "sids.h"

#include "kovtel_version.h"

#include <QHostAddress>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QUrlQuery>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace Kovtel {

namespace {

// The sign becomes the letter, so -12.5 with 'N' and 'S' gives "12.5000S".
QString coordinate(double degrees, char positive, char negative)
{
    // Four decimals place a station to about ten metres, which is all the network shows.
    return QString::number(std::abs(degrees), 'f', 4)
           + QLatin1Char(degrees < 0 ? negative : positive);
}

} // namespace

QString SidsTimestamp(const QDateTime &time)
{
    // The time is converted to UTC first, so a local time is shifted, not merely relabelled.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QString SidsFrameHex(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toHex().toUpper());
}

std::optional<QString> TextOfFrameHex(const QString &hex)
{
    const QString trimmed = hex.trimmed();
    // Surrounding whitespace is ignored, and an odd count of digits cannot make whole bytes.
    if (trimmed.size() % 2 != 0)
        return std::nullopt;
    for (const QChar c : trimmed) {
        // Only ASCII hex digits pass, in either case.
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 127)
            return std::nullopt;
    }
    // Bytes that are not valid UTF-8 still give a string, with replacement characters, rather than
    // none.
    return QString::fromUtf8(QByteArray::fromHex(trimmed.toLatin1()));
}

QString SidsLatitude(double degrees)
{
    return coordinate(degrees, 'N', 'S');
}

QString SidsLongitude(double degrees)
{
    return coordinate(degrees, 'E', 'W');
}

QByteArray SidsFormBody(const SidsReport &report)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("noradID"), QString::number(report.noradId));
    form.addQueryItem(QStringLiteral("source"), report.source);
    form.addQueryItem(QStringLiteral("timestamp"), SidsTimestamp(report.heardUtc));
    form.addQueryItem(QStringLiteral("frame"), SidsFrameHex(report.frameText));
    form.addQueryItem(QStringLiteral("locator"), QStringLiteral("longLat"));
    form.addQueryItem(QStringLiteral("longitude"), SidsLongitude(report.longitude));
    form.addQueryItem(QStringLiteral("latitude"), SidsLatitude(report.latitude));
    // QUrlQuery leaves "+" as it is, which a form decoder reads as a space.
    return form.toString(QUrl::FullyEncoded)
        .replace(QLatin1Char('+'), QStringLiteral("%2B"))
        .toLatin1();
}

SidsVerdict JudgeSidsAnswer(int status, const QByteArray &retryAfter, const QByteArray &body,
                            const QDateTime &nowUtc, const QString &networkError)
{
    SidsVerdict verdict;
    // At most the first 500 bytes of the body go into the reason.
    const QString text = QString::fromUtf8(body.left(500)).trimmed();
    if (status >= 200 && status < 300) {
        verdict.kind = SidsVerdict::Kind::Sent;
        return verdict;
    }
    // Status 0 means no HTTP answer came back. The verdict stays Retry, with the network error, or
    // "no answer", as its reason.
    if (status == 0) {
        verdict.reason = networkError.isEmpty() ? QStringLiteral("no answer") : networkError;
        return verdict;
    }
    verdict.reason = QStringLiteral("HTTP %1").arg(status);
    if (!text.isEmpty())
        verdict.reason += QStringLiteral(": ") + text;
    // Too many requests, server errors, redirects and codes below 200 are retried. Every other 4xx
    // answer falls through to Refused.
    if (status == 429 || status >= 500 || status < 200 || (status >= 300 && status < 400)) {
        const QString after = QString::fromLatin1(retryAfter).trimmed();
        bool isNumber = false;
        const qint64 seconds = after.toLongLong(&isNumber);
        // A Retry-After given in seconds is used directly: "120" gives 120000 ms. Otherwise the
        // header is tried as an HTTP date.
        if (isNumber && seconds >= 0) {
            verdict.retryAfterMs = seconds * 1000;
        } else if (!after.isEmpty()) {
            // The last four characters, the " GMT" suffix, are cut off before parsing. The C
            // locale reads English day and month names. The result is taken as UTC, and a date
            // already past gives 0.
            const QDateTime when = QLocale::c().toDateTime(
                after.left(after.size() - 4), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
            if (when.isValid() && after.endsWith(QLatin1String(" GMT"))) {
                QDateTime utc = when;
                utc.setTimeSpec(Qt::UTC);
                verdict.retryAfterMs = std::max<qint64>(0, nowUtc.msecsTo(utc));
            }
        }
        return verdict;
    }
    verdict.kind = SidsVerdict::Kind::Refused;
    return verdict;
}

qint64 BackoffMs(int attempts, double random01)
{
    constexpr qint64 FirstMs = 1000;
    constexpr qint64 LongestMs = 3600 * 1000;
    // Capping at 30 doublings keeps the shift inside qint64, and attempts of 0 or less act as 1.
    // For example, attempts 3 gives 1000 << 2 = 4000 ms, which random01 0.5 scales to 3000 ms.
    // From attempts 13 on, the one-hour cap applies.
    const int doublings = std::clamp(attempts - 1, 0, 30);
    const qint64 full = std::min(LongestMs, FirstMs << doublings);
    const double jitter = 0.5 + 0.5 * std::clamp(random01, 0.0, 1.0);
    // The result is never below 1 ms.
    return std::max<qint64>(1, qint64(double(full) * jitter));
}

QString RefusalOfServerUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("not a server address: %1").arg(url.toString());
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return {};
    if (scheme != QLatin1String("http"))
        return QStringLiteral("only https:// (or http:// to this machine) is used: %1")
            .arg(url.toString());
    const QString host = url.host();
    // For http, only "localhost" or a literal loopback address passes. A host name is a null
    // QHostAddress, so a name that merely resolves to loopback is refused.
    const QHostAddress address(host);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || (!address.isNull() && address.isLoopback()))
        return {};
    return QStringLiteral("plain http:// is used only to this machine (loopback); use "
                          "https:// for %1")
        .arg(url.host());
}

QByteArray UserAgent()
{
    return QByteArrayLiteral("kovtel-decoder/") + QByteArray(KOVTEL_VERSION_TEXT);
}

QNetworkAccessManager *NewNetworkAccess(QObject *parent)
{
    // This static is initialised once per process, on the first call, so SSL_CERT_FILE is read
    // only then and later changes to it have no effect.
    static const bool trusted = [] {
        const QString file = qEnvironmentVariable("SSL_CERT_FILE");
        if (file.isEmpty())
            return false;
        // Qt reads the system's store only; the file adds to it.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        if (!configuration.addCaCertificates(file, QSsl::Pem)) {
            qWarning("kovtel-decoder: SSL_CERT_FILE \"%s\" holds no certificate that can be "
                     "read; only the system's authorities are trusted",
                     qUtf8Printable(file));
            return false;
        }
        // Changing the default configuration affects every later TLS connection that uses it, not
        // just this manager's.
        QSslConfiguration::setDefaultConfiguration(configuration);
        return true;
    }();
    Q_UNUSED(trusted);
    // The manager belongs to `parent`, or to the caller when `parent` is null.
    return new QNetworkAccessManager(parent);
}

} // namespace Kovtel
