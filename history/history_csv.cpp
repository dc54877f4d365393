#include "history_csv.h"

#include "quoted_name.h"

#include <QIODevice>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>

#if KOVTEL_HISTORY_SQLITE_C_API
#include <QDateTime>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace Kovtel {

namespace {

/// A number as the history stores values: digits with an optional sign, decimal point (or
/// the comma some locales show) and exponent. A spreadsheet reads it as the number it is.
/// For UTF-8 bytes and for UTF-16 text alike.
template<typename Text>
bool isPlainNumber(Text text)
{
    using Size = decltype(text.size());
    Size i = 0;
    const Size n = text.size();
    const auto digits = [&] {
        const Size first = i;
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
          && !isPlainNumber(QStringView(cell));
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

QString utcTime(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
}

QStringList exportedColumns()
{
    QStringList columns = HistoryColumns::head();
    for (int i = 0; i < ChannelCount; ++i)
        columns << HistoryColumns::reading(i) << HistoryColumns::value(i);
    return columns;
}

QString cannotRead(const HistoryStore &store, const QString &why)
{
    return QStringLiteral("the history %1 cannot be read: %2")
        .arg(QuotedFileName(store.path()), why);
}

bool failed(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

QByteArray headerLine()
{
    return HistoryCsvHeader().toUtf8() + "\r\n";
}

#if KOVTEL_HISTORY_SQLITE_C_API

/// What a byte of a cell asks for: quotes around the cell, or the reading through Qt (a
/// byte of a character beyond ASCII, which Qt would decode and encode again).
enum ByteClass : unsigned char { Plain = 0, NeedsQuotes = 1, BeyondAscii = 2 };

constexpr std::array<unsigned char, 256> ByteClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (const char c : {',', '"', '\n', '\r'})
        classes[static_cast<unsigned char>(c)] = NeedsQuotes;
    for (std::size_t b = 0x80; b < 0x100; ++b)
        classes[b] = BeyondAscii;
    return classes;
}();

/// A cell a spreadsheet would take for a formula, as appendCsvField() above decides.
inline bool startsLikeFormula(std::string_view cell)
{
    if (cell.empty() || static_cast<unsigned char>(cell.front()) > '@')
        return false;
    switch (cell.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return !isPlainNumber(cell);
    default:
        return false;
    }
}

/// Appends an ASCII cell to a CSV line as appendCsvField() above does, on bytes.
void appendCsvField(std::string &line, std::string_view cell, unsigned byteClass)
{
    const bool formula = startsLikeFormula(cell);
    if (!(byteClass & NeedsQuotes)) {
        if (formula)
            line += '\'';
        line += cell;
        return;
    }
    line += '"';
    if (formula)
        line += '\'';
    for (const char c : cell) {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

/// The connection Qt opened, when it is one this program's SQLite can read: Qt's driver
/// and this program linked against the same library. A driver with a copy of SQLite of
/// its own (as Qt's own Windows builds carry) is not.
sqlite3 *sqliteHandle(const HistoryStore &store)
{
    const QSqlDatabase db = store.database();
    if (!db.isValid() || !db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    auto *const connection = *static_cast<sqlite3 *const *>(handle.constData());
    if (!connection)
        return nullptr;
    QSqlQuery version(db);
    if (!version.exec(QStringLiteral("SELECT sqlite_source_id()")) || !version.next()
        || version.value(0).toString() != QLatin1String(sqlite3_sourceid()))
        return nullptr;
    return connection;
}

/// A value as Qt's SQLite driver gives it, for the cells read as Qt reads them.
/// `type` is the column's type as read before any other call on it, as a call that reads
/// the value in another form can change it.
QVariant qtValue(sqlite3_stmt *statement, int column, int type)
{
    switch (type) {
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                          sqlite3_column_bytes(statement, column));
    case SQLITE_INTEGER:
        return qlonglong(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    case SQLITE_NULL:
        return QVariant(QMetaType::fromType<QString>());
    default:
        return QString(static_cast<const QChar *>(sqlite3_column_text16(statement, column)),
                       sqlite3_column_bytes16(statement, column) / qsizetype(sizeof(QChar)));
    }
}

/// Writes `value` as `width` digits, with zeros in front.
char *writeDigits(char *to, unsigned value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        to[i] = char('0' + value % 10);
        value /= 10;
    }
    return to + width;
}

/// The UTC time as QDateTime writes it in ISO form with milliseconds
/// ("2026-01-02T12:00:00.000Z"), for the years 1970 to 9999; the date of the last row
/// is kept, as rows come in time order.
class UtcTimeWriter
{
public:
    static constexpr std::size_t Size = 24;
    static constexpr qint64 MsecsPerDay = 86'400'000;
    /// 9999-12-31T23:59:59.999Z
    static constexpr qint64 Last = 253'402'300'799'999;

    static bool covers(qint64 msecs) { return msecs >= 0 && msecs <= Last; }

    /// Writes the Size bytes of a time covers() covers.
    char *write(char *to, qint64 msecs)
    {
        const qint64 day = msecs / MsecsPerDay;
        if (day != m_day) {
            m_day = day;
            // Days to a civil date (H. Hinnant's algorithm), for days from 1970 on.
            const qint64 z = day + 719468;
            const qint64 era = z / 146097;
            const auto dayOfEra = unsigned(z - era * 146097);
            const unsigned yearOfEra
                = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
            const unsigned dayOfYear
                = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
            const unsigned shifted = (5 * dayOfYear + 2) / 153;
            const unsigned dayOfMonth = dayOfYear - (153 * shifted + 2) / 5 + 1;
            const unsigned month = shifted < 10 ? shifted + 3 : shifted - 9;
            const auto year = unsigned(qint64(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0));
            char *date = writeDigits(m_date, year, 4);
            *date++ = '-';
            date = writeDigits(date, month, 2);
            *date++ = '-';
            date = writeDigits(date, dayOfMonth, 2);
            *date = 'T';
        }
        std::memcpy(to, m_date, sizeof m_date);
        to += sizeof m_date;
        auto rest = unsigned(msecs - day * MsecsPerDay);
        to = writeDigits(to, rest / 3'600'000, 2);
        rest %= 3'600'000;
        *to++ = ':';
        to = writeDigits(to, rest / 60'000, 2);
        rest %= 60'000;
        *to++ = ':';
        to = writeDigits(to, rest / 1000, 2);
        *to++ = '.';
        to = writeDigits(to, rest % 1000, 3);
        *to++ = 'Z';
        return to;
    }

private:
    qint64 m_day = -1;
    char m_date[11] = {};
};

/// Bytes in memory of their own: a block of `capacity`, of which `used` are filled.
struct ByteBlock
{
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
};

/// The bytes of the export, gathered in one buffer and written a whole buffer at a time;
/// without a device (a part of the export made on a thread of its own), the buffer grows
/// and is handed over whole.
class CsvBuffer
{
public:
    static constexpr std::size_t Size = 256 * 1024;

    /// Gathers into `block` (emptied first), or into a new block of Size.
    explicit CsvBuffer(QIODevice *out, ByteBlock block = {})
        : m_out(out)
        , m_block(std::move(block))
    {
        m_block.used = 0;
        if (m_block.capacity < Size) {
            m_block.bytes = std::make_unique_for_overwrite<char[]>(Size);
            m_block.capacity = Size;
        }
    }

    /// Where the next `n` bytes go, after the buffer is written (or grown) when they would
    /// not fit; null when that write failed. A cell larger than the buffer gets a larger one.
    char *room(std::size_t n)
    {
        if (m_block.capacity - m_block.used < n) {
            if (m_out) {
                if (!flush())
                    return nullptr;
                if (n > m_block.capacity)
                    grow(n);
            } else {
                grow(std::max(m_block.capacity * 2, m_block.used + n));
            }
        }
        return m_block.bytes.get() + m_block.used;
    }
    /// Counts the bytes written at room() as gathered.
    void took(char *end) { m_block.used = std::size_t(end - m_block.bytes.get()); }

    bool append(std::string_view bytes)
    {
        char *to = room(bytes.size());
        if (!to)
            return false;
        std::memcpy(to, bytes.data(), bytes.size());
        took(to + bytes.size());
        return true;
    }

    /// Writes what is gathered, then `block`'s bytes as they are.
    bool append(const ByteBlock &block)
    {
        if (!flush())
            return false;
        const auto size = qint64(block.used);
        return size == 0 || m_out->write(block.bytes.get(), size) == size;
    }

    bool flush()
    {
        const auto size = qint64(m_block.used);
        m_block.used = 0;
        return size == 0 || m_out->write(m_block.bytes.get(), size) == size;
    }

    /// The bytes gathered, with their block.
    ByteBlock release() { return std::exchange(m_block, {}); }

private:
    void grow(std::size_t size)
    {
        auto larger = std::make_unique_for_overwrite<char[]>(size);
        std::memcpy(larger.get(), m_block.bytes.get(), m_block.used);
        m_block.bytes = std::move(larger);
        m_block.capacity = size;
    }

    QIODevice *m_out;
    ByteBlock m_block;
};

/// The filter's bounds, bound in the order HistoryFilter::where() names them.
int bindFilter(sqlite3_stmt *statement, const HistoryFilter &filter)
{
    int index = 0;
    int result = SQLITE_OK;
    if (filter.fromUtc.isValid() && result == SQLITE_OK)
        result = sqlite3_bind_int64(statement, ++index, filter.fromUtc.toMSecsSinceEpoch());
    if (filter.toUtc.isValid() && result == SQLITE_OK)
        result = sqlite3_bind_int64(statement, ++index, filter.toUtc.toMSecsSinceEpoch());
    if (filter.source && result == SQLITE_OK) {
        const QByteArray name = SourceName(*filter.source).toUtf8();
        result = sqlite3_bind_text(statement, ++index, name.constData(), int(name.size()),
                                   SQLITE_TRANSIENT);
    }
    // This station's snapshots are stored with an empty callsign, never a NULL one.
    if (filter.station && result == SQLITE_OK) {
        const QByteArray callsign = filter.station->toUtf8();
        result
            = sqlite3_bind_text(statement, ++index, callsign.isNull() ? "" : callsign.constData(),
                                int(callsign.size()), SQLITE_TRANSIENT);
    }
    return result;
}

/// How a run of rows ended.
enum class RowsEnd { Done, WriteFailed, ReadFailed, Stopped };

/// Appends the lines of the rows `statement` yields, `columnCount` cells each, reading with
/// SQLite's own calls: the text of a cell goes from SQLite's row into the line as the bytes
/// it is. A cell that is not ASCII text is read as Qt reads it, so the bytes are the same
/// either way. `stop`, when given, is looked at between rows.
RowsEnd appendRows(sqlite3_stmt *statement, int columnCount, CsvBuffer &buffer,
                   const std::atomic_bool *stop = nullptr)
{
    std::string field;
    // A cell as Qt reads it, the rare one that is not ASCII text, written as the lines
    // read through Qt SQL write it.
    QString qtField;
    const auto appendAsQtReads = [&](int column, int type) {
        qtField.clear();
        if (column == 0)
            qtField = utcTime(qtValue(statement, 0, type).toLongLong());
        else
            appendCsvField(qtField, qtValue(statement, column, type).toString());
        const QByteArray bytes = qtField.toUtf8();
        return buffer.append(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    };
    UtcTimeWriter time;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        if (stop && stop->load(std::memory_order_relaxed))
            return RowsEnd::Stopped;
        const int timeType = sqlite3_column_type(statement, 0);
        const qint64 msecs = timeType == SQLITE_INTEGER ? sqlite3_column_int64(statement, 0) : -1;
        if (timeType == SQLITE_INTEGER && UtcTimeWriter::covers(msecs)) {
            char *to = buffer.room(UtcTimeWriter::Size);
            if (!to)
                return RowsEnd::WriteFailed;
            buffer.took(time.write(to, msecs));
        } else if (!appendAsQtReads(0, timeType)) {
            return RowsEnd::WriteFailed;
        }
        for (int c = 1; c < columnCount; ++c) {
            const int type = sqlite3_column_type(statement, c);
            if (type == SQLITE_TEXT) {
                const auto *text = sqlite3_column_text(statement, c);
                const auto n = std::size_t(sqlite3_column_bytes(statement, c));
                // The comma, then the cell as it is, when it needs neither quotes nor a "'".
                char *to = buffer.room(n + 1);
                if (!to)
                    return RowsEnd::WriteFailed;
                *to++ = ',';
                unsigned byteClass = Plain;
                for (std::size_t i = 0; i < n; ++i) {
                    to[i] = char(text[i]);
                    byteClass |= ByteClasses[text[i]];
                }
                const std::string_view cell(to, n);
                if (byteClass == Plain && !startsLikeFormula(cell)) {
                    buffer.took(to + n);
                    continue;
                }
                buffer.took(to);
                if (!(byteClass & BeyondAscii)) {
                    field.clear();
                    appendCsvField(field, cell, byteClass);
                    if (!buffer.append(field))
                        return RowsEnd::WriteFailed;
                    continue;
                }
            } else if (!buffer.append(",")) {
                return RowsEnd::WriteFailed;
            }
            if (!appendAsQtReads(c, type))
                return RowsEnd::WriteFailed;
        }
        if (!buffer.append("\r\n"))
            return RowsEnd::WriteFailed;
    }
    return step == SQLITE_DONE ? RowsEnd::Done : RowsEnd::ReadFailed;
}

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)>;

/// The export's query for `filter` on `connection`, its bounds bound; null on failure.
Statement prepareRows(sqlite3 *connection, const HistoryFilter &filter)
{
    const QByteArray sql = HistoryColumns::select(exportedColumns(), filter.where()).toUtf8();
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.constData(), int(sql.size()), &statement, nullptr)
            != SQLITE_OK
        || bindFilter(statement, filter) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return Statement(nullptr, sqlite3_finalize);
    }
    return Statement(statement, sqlite3_finalize);
}

/// Reads the rows on the connection Qt opened, on this thread.
bool writeThroughSqlite(sqlite3 *connection, const HistoryStore &store, const HistoryFilter &filter,
                        QIODevice &out, QString *error)
{
    const auto databaseFailed = [&] {
        return failed(error, cannotRead(store, QString::fromUtf8(sqlite3_errmsg(connection))));
    };
    const Statement statement = prepareRows(connection, filter);
    if (!statement)
        return databaseFailed();
    CsvBuffer buffer(&out);
    const QByteArray header = headerLine();
    if (!buffer.append(std::string_view(header.constData(), std::size_t(header.size()))))
        return failed(error, out.errorString());
    const RowsEnd end = appendRows(statement.get(), int(exportedColumns().size()), buffer);
    if (end == RowsEnd::WriteFailed || !buffer.flush())
        return failed(error, out.errorString());
    if (end != RowsEnd::Done)
        return databaseFailed();
    return true;
}

/// The span of the rows `filter` covers: the first and last moments and how many rows.
struct RowSpan
{
    qint64 first = 0;
    qint64 last = -1;
    qint64 count = 0;
};

std::optional<RowSpan> rowSpan(sqlite3 *connection, const HistoryFilter &filter)
{
    const QByteArray sql
        = (QStringLiteral("SELECT min(taken_utc), max(taken_utc), count(*), count(taken_utc) "
                          "FROM snapshot")
           + filter.where())
              .toUtf8();
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(connection, sql.constData(), int(sql.size()), &raw, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(raw);
        return std::nullopt;
    }
    const Statement statement(raw, sqlite3_finalize);
    if (bindFilter(raw, filter) != SQLITE_OK || sqlite3_step(raw) != SQLITE_ROW)
        return std::nullopt;
    RowSpan span;
    span.count = sqlite3_column_int64(raw, 2);
    // Stretches of time hold every row only when every time is a number between the first
    // and the last integer (SQLite orders NULL first, text and blobs last); a history written
    // by another program may hold others, and is read in one piece.
    if (span.count > 0 && sqlite3_column_int64(raw, 3) == span.count
        && sqlite3_column_type(raw, 0) == SQLITE_INTEGER
        && sqlite3_column_type(raw, 1) == SQLITE_INTEGER) {
        span.first = sqlite3_column_int64(raw, 0);
        span.last = sqlite3_column_int64(raw, 1);
    } else {
        span.count = 0;
    }
    return span;
}

/// A large export read on several threads, each with a connection of its own, a stretch of
/// time at a time: one thread reads a million rows at about 300,000 a second, of which
/// SQLite's own reading of the rows is two thirds. The stretches are written in time order
/// as they are ready; at most a few are held at once, so the memory stays flat.
class ParallelExport
{
public:
    ParallelExport(QString databaseName, RowSpan span, const HistoryFilter &filter,
                   const CsvThreads &threads)
        : m_databaseName(std::move(databaseName))
        , m_span(span)
        , m_filter(filter)
        , m_threads(threads.threads)
    {
        // Stretches of so many rows, were they spread evenly over the span.
        m_stretchCount = int(
            std::clamp<qint64>(span.count / std::max<qint64>(1, threads.rowsPerStretch), 1, 4096));
        m_stretchMsecs = (span.last - span.first) / m_stretchCount + 1;
        m_ready.resize(std::size_t(m_stretchCount));
    }

    /// Writes every stretch to `buffer`, in order. False with the reason in `error`: the
    /// database's (`readFailed` set) or the device's.
    bool run(CsvBuffer &buffer, QString *error, bool *readFailed)
    {
        std::vector<std::thread> workers;
        for (int i = 0; i < m_threads; ++i)
            workers.emplace_back([this] { work(); });
        bool ok = true;
        for (int next = 0; next < m_stretchCount && ok; ++next) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock,
                           [&] { return m_ready[std::size_t(next)] || !m_failure.isEmpty(); });
            if (!m_failure.isEmpty()) {
                *error = m_failure;
                *readFailed = true;
                ok = false;
                break;
            }
            ByteBlock lines = std::move(*m_ready[std::size_t(next)]);
            m_ready[std::size_t(next)].reset();
            lock.unlock();
            if (!buffer.append(lines)) {
                *readFailed = false;
                ok = false;
            }
            lock.lock();
            // The block goes back to be filled again: the memory is taken from the system
            // once, not for every stretch.
            m_spare.push_back(std::move(lines));
            m_written = next + 1;
            lock.unlock();
            m_changed.notify_all();
        }
        m_stop = true;
        m_changed.notify_all();
        for (std::thread &worker : workers)
            worker.join();
        return ok;
    }

private:
    HistoryFilter stretchFilter(int stretch) const
    {
        const qint64 from = m_span.first + qint64(stretch) * m_stretchMsecs;
        const qint64 to = stretch + 1 == m_stretchCount ? m_span.last + 1 : from + m_stretchMsecs;
        HistoryFilter filter = m_filter;
        // Within the filter's own bounds, which the span already lies in.
        filter.fromUtc = QDateTime::fromMSecsSinceEpoch(from, Qt::UTC);
        filter.toUtc = QDateTime::fromMSecsSinceEpoch(to, Qt::UTC);
        return filter;
    }

    void fail(const QString &why)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_failure.isEmpty())
                m_failure = why;
        }
        m_stop = true;
        m_changed.notify_all();
    }

    void work()
    {
        sqlite3 *raw = nullptr;
        const QByteArray name = m_databaseName.toUtf8();
        const int opened = sqlite3_open_v2(
            name.constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
            nullptr);
        const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> connection(raw, sqlite3_close);
        if (opened != SQLITE_OK) {
            fail(raw ? QString::fromUtf8(sqlite3_errmsg(raw)) : QStringLiteral("out of memory"));
            return;
        }
        sqlite3_busy_timeout(raw, 5000);
        const int columnCount = int(exportedColumns().size());
        for (;;) {
            const int stretch = m_taken.fetch_add(1);
            if (stretch >= m_stretchCount || m_stop)
                return;
            ByteBlock block;
            {
                // Not more than a few stretches ahead of the one being written.
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return stretch < m_written + 2 * m_threads || m_stop; });
                if (m_stop)
                    return;
                if (!m_spare.empty()) {
                    block = std::move(m_spare.back());
                    m_spare.pop_back();
                }
            }
            const Statement statement = prepareRows(raw, stretchFilter(stretch));
            if (!statement) {
                fail(QString::fromUtf8(sqlite3_errmsg(raw)));
                return;
            }
            CsvBuffer lines(nullptr, std::move(block));
            const RowsEnd end = appendRows(statement.get(), columnCount, lines, &m_stop);
            if (end == RowsEnd::Stopped)
                return;
            if (end != RowsEnd::Done) {
                fail(QString::fromUtf8(sqlite3_errmsg(raw)));
                return;
            }
            {
                const std::lock_guard lock(m_mutex);
                m_ready[std::size_t(stretch)] = lines.release();
            }
            m_changed.notify_all();
        }
    }

    const QString m_databaseName;
    const RowSpan m_span;
    const HistoryFilter m_filter;
    const int m_threads;
    int m_stretchCount = 1;
    qint64 m_stretchMsecs = 1;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::optional<ByteBlock>> m_ready; ///< by stretch, until written
    std::vector<ByteBlock> m_spare;                ///< written, to be filled again
    int m_written = 0;                             ///< stretches written so far
    QString m_failure;
    std::atomic_int m_taken{0};
    std::atomic_bool m_stop{false};
};

/// The file the store's connection reads, as SQLite opens it (a URI for a history read as
/// immutable).
QString sqliteFileName(const HistoryStore &store)
{
    const QString name = store.database().databaseName();
    return name.startsWith(QLatin1String("file:"))
               ? name
               : QUrl::fromLocalFile(QFileInfo(name).absoluteFilePath())
                     .toString(QUrl::FullyEncoded);
}

bool writeInParallel(sqlite3 *connection, const HistoryStore &store, const HistoryFilter &filter,
                     QIODevice &out, QString *error, const CsvThreads &threads)
{
    const std::optional<RowSpan> span = rowSpan(connection, filter);
    if (!span)
        return failed(error, cannotRead(store, QString::fromUtf8(sqlite3_errmsg(connection))));
    if (span->count == 0 || span->count < threads.fromRows || threads.threads < 2)
        return writeThroughSqlite(connection, store, filter, out, error);
    CsvBuffer buffer(&out);
    const QByteArray header = headerLine();
    if (!buffer.append(std::string_view(header.constData(), std::size_t(header.size()))))
        return failed(error, out.errorString());
    ParallelExport parallel(sqliteFileName(store), *span, filter, threads);
    QString why;
    bool readFailed = false;
    if (!parallel.run(buffer, &why, &readFailed))
        return failed(error, readFailed ? cannotRead(store, why) : out.errorString());
    if (!buffer.flush())
        return failed(error, out.errorString());
    return true;
}

#endif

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

bool ReadsHistoryThroughSqlite(const HistoryStore &store)
{
#if KOVTEL_HISTORY_SQLITE_C_API
    return sqliteHandle(store) != nullptr;
#else
    Q_UNUSED(store);
    return false;
#endif
}

CsvThreads CsvThreads::usual()
{
    // Below fifty thousand rows, starting threads and connections gains nothing.
    return {std::clamp(QThread::idealThreadCount(), 1, 8), 50'000, 10'000};
}

bool WriteHistoryCsv(const HistoryStore &store, const HistoryFilter &filter, QIODevice &out,
                     QString *error)
{
    return WriteHistoryCsvOnThreads(store, filter, out, CsvThreads::usual(), error);
}

bool WriteHistoryCsvOnThreads(const HistoryStore &store, const HistoryFilter &filter,
                              QIODevice &out, const CsvThreads &threads, QString *error)
{
#if KOVTEL_HISTORY_SQLITE_C_API
    if (sqlite3 *const connection = sqliteHandle(store))
        return writeInParallel(connection, store, filter, out, error, threads);
#else
    Q_UNUSED(threads);
#endif
    return WriteHistoryCsvThroughQtSql(store, filter, out, error);
}

bool WriteHistoryCsvThroughQtSql(const HistoryStore &store, const HistoryFilter &filter,
                                 QIODevice &out, QString *error)
{
    const auto databaseFailed = [&](const QSqlError &sqlError) {
        return failed(error, cannotRead(store, SqlErrorText(sqlError)));
    };
    const QStringList columns = exportedColumns();
    QSqlQuery query(store.database());
    query.setForwardOnly(true);
    if (!query.prepare(HistoryColumns::select(columns, filter.where())))
        return databaseFailed(query.lastError());
    filter.bindTo(query);
    if (!query.exec())
        return databaseFailed(query.lastError());

    // Lines are gathered and written some tens of kilobytes at a time.
    QByteArray pending = headerLine();
    const auto write = [&out, &pending](const QString &line) {
        pending += line.toUtf8();
        pending += "\r\n";
        if (pending.size() < 64 * 1024)
            return true;
        const bool written = out.write(pending) == pending.size();
        pending.clear();
        return written;
    };
    QString line;
    while (query.next()) {
        line = utcTime(query.value(0).toLongLong());
        for (int c = 1; c < columns.size(); ++c) {
            line += QLatin1Char(',');
            appendCsvField(line, query.value(c).toString());
        }
        if (!write(line))
            return failed(error, out.errorString());
    }
    if (!pending.isEmpty() && out.write(pending) != pending.size())
        return failed(error, out.errorString());
    if (query.lastError().isValid())
        return databaseFailed(query.lastError());
    return true;
}

} // namespace Kovtel
