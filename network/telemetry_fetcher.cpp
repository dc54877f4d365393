/*
 * Fetches a satellite's telemetry from a server page by page and stores the complete beacon frames
 * of each entry in the FrameStore. start() builds the first URL and queues get(). Each get() sends
 * one request, and the reply's finished signal calls answered(). answered() parses the page,
 * stores its frames, then calls get() for the next page or ends. Every ending (the last page,
 * fail() or cancel()) sets m_finished and emits finished(); m_reply is the one request in flight,
 * which cancel() aborts.
 */
#include "telemetry_fetcher.h"

#include "beacon_parser.h"
#include "frame_keeper.h"
#include "sids.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>

namespace Kovtel {

namespace {

/// The "next" page named in a Link header (`<url>; rel="next"`), for a server that pages
/// by headers rather than in the body.
QUrl nextFromLinkHeader(const QByteArray &link)
{
    static const QRegularExpression next(QStringLiteral("<([^>]*)>\\s*;\\s*rel=\"?next\"?"));
    const QRegularExpressionMatch match = next.match(QString::fromLatin1(link));
    return match.hasMatch() ? QUrl(match.captured(1)) : QUrl();
}

} // namespace

TelemetryFetcher::TelemetryFetcher(FrameStore &store, const QUrl &server, int norad,
                                   QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_server(server)
    , m_norad(norad)
    , m_network(NewNetworkAccess(this))
{}

void TelemetryFetcher::start()
{
    QUrl url = m_server.resolved(QUrl(QStringLiteral("/api/telemetry/")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("satellite"), QString::number(m_norad));
    if (m_since.isValid())
        query.addQueryItem(QStringLiteral("start"), m_since.toUTC().toString(Qt::ISODate));
    url.setQuery(query);
    // Queued so the first request goes out only once control returns to the event loop: the caller
    // can still connect finished() after start(), and a cancel() made before then is seen by
    // get().
    QMetaObject::invokeMethod(
        this, [this, url] { get(url); }, Qt::QueuedConnection);
}

void TelemetryFetcher::cancel()
{
    if (m_finished || m_cancelled)
        return;
    m_cancelled = true;
    if (m_reply) {
        // Finishes the reply at once, and answered() ends the fetch.
        m_reply->abort();
        return;
    }
    // Between start() and the first request.
    m_finished = true;
    emit finished();
}

void TelemetryFetcher::fail(const QString &why)
{
    m_error = why;
    m_finished = true;
    emit finished();
}

void TelemetryFetcher::get(const QUrl &url)
{
    if (m_cancelled)
        return;
    // A next link is followed only to the server asked, so a page cannot send the program
    // elsewhere, nor to plain HTTP.
    if (url.scheme() != m_server.scheme() || url.host() != m_server.host()
        || url.port(-1) != m_server.port(-1))
        return fail(QStringLiteral("the next page is on another server: %1").arg(url.toString()));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, UserAgent());
    request.setRawHeader("Accept", "application/json");
    if (!m_token.isEmpty())
        request.setRawHeader("Authorization", "Token " + m_token.toUtf8());
    request.setTransferTimeout(m_timeoutMs);
    // Redirects are not followed: a 3xx answer reaches answered() as a non-2xx status and fails
    // the fetch.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { answered(reply); });
}

void TelemetryFetcher::answered(QNetworkReply *reply)
{
    reply->deleteLater();
    m_reply = nullptr;
    if (m_cancelled) {
        m_finished = true;
        emit finished();
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP answer arrived at all, as after a network error or the transfer
    // timeout set in get().
    if (status == 0)
        return fail(reply->errorString());
    // A page is at most a few hundred entries; anything far larger is no page of ours.
    constexpr qint64 LargestPage = 64 * 1024 * 1024;
    // A body longer than this is cut at 64 MiB, and the cut JSON then fails to parse below.
    const QByteArray body = reply->read(LargestPage);
    if (status < 200 || status >= 300)
        return fail(QStringLiteral("HTTP %1: %2")
                        .arg(status)
                        .arg(QString::fromUtf8(body.left(300)).trimmed()));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // m_counts.pages counts the pages already stored, so pages + 1 names this one: a bad first
    // page reads "page 1".
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("page %1 is not JSON: %2")
                        .arg(m_counts.pages + 1)
                        .arg(parseError.errorString()));
    QJsonArray results;
    QUrl next;
    if (document.isObject()) {
        results = document.object().value(QStringLiteral("results")).toArray();
        const QJsonValue nextValue = document.object().value(QStringLiteral("next"));
        if (nextValue.isString() && !nextValue.toString().isEmpty())
            next = reply->url().resolved(QUrl(nextValue.toString()));
    } else if (document.isArray()) {
        results = document.array();
        next = nextFromLinkHeader(reply->rawHeader("Link"));
    } else {
        return fail(QStringLiteral("page %1 holds no telemetry").arg(m_counts.pages + 1));
    }

    QList<StoredFrame> frames;
    for (const QJsonValue &value : results) {
        const QJsonObject entry = value.toObject();
        ++m_counts.entries;
        const std::optional<QString> text
            = TextOfFrameHex(entry.value(QStringLiteral("frame")).toString());
        const QDateTime time = QDateTime::fromString(
            entry.value(QStringLiteral("timestamp")).toString(), Qt::ISODateWithMs);
        // found counts the complete frames of this one entry. An entry adds to noFrame when its
        // frame text is not taken, its timestamp does not parse as an ISO date, or all its frames
        // are incomplete.
        int found = 0;
        if (text && time.isValid()) {
            const QByteArray latin = text->toLatin1();
            for (const BeaconFrame &frame :
                 FramesInText(std::string_view(latin.constData(), std::size_t(latin.size())))) {
                if (!frame.complete)
                    continue;
                ++found;
                // Each complete frame keeps its entry's timestamp in UTC and its observer, so one
                // entry may give several stored frames sharing a time.
                frames.append({time.toUTC(), StoredFrameText(frame),
                               QLatin1String(SatnogsFrameSource),
                               entry.value(QStringLiteral("observer")).toString()});
            }
        }
        if (found == 0)
            ++m_counts.noFrame;
    }
    // Frames are stored only after the whole page has been parsed; a store failure stops the fetch
    // at that frame, and no later frame of the page is tried.
    for (const StoredFrame &frame : frames) {
        switch (m_store.add(frame, QStringList())) {
        case FrameStore::AddResult::Stored:
            ++m_counts.stored;
            break;
        case FrameStore::AddResult::Duplicate:
            ++m_counts.duplicate;
            break;
        case FrameStore::AddResult::Failed:
            return fail(m_store.lastError());
        }
    }
    ++m_counts.pages;
    if (next.isValid())
        return get(next);
    m_finished = true;
    emit finished();
}

} // namespace Kovtel
