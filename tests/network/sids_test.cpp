// The SiDS fields' formats, the answers' verdicts, the backoff, the servers the program
// talks to, and Maidenhead locators.
#include "maidenhead.h"
#include "sids.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include <cmath>

using namespace Kovtel;

namespace {

TEST(SidsFormat, TimestampIsUtcWithMillisecondsAndZ)
{
    // Twelve milliseconds are written as ".012", so the fraction always has three digits,
    // zero-padded on the left.
    const QDateTime utc(QDate(2024, 3, 5), QTime(7, 8, 9, 12), Qt::UTC);
    EXPECT_EQ(SidsTimestamp(utc), QStringLiteral("2024-03-05T07:08:09.012Z"));
    // The same moment given in another zone is still written in UTC.
    const QDateTime east = utc.toOffsetFromUtc(3 * 3600);
    EXPECT_EQ(SidsTimestamp(east), QStringLiteral("2024-03-05T07:08:09.012Z"));
}

// One degree value is checked both as a latitude and as a longitude, so each row gives the two
// expected strings.
struct CoordinateRow
{
    double degrees;
    const char *latitude;
    const char *longitude;
};

class SidsCoordinate : public testing::TestWithParam<CoordinateRow>
{
};

TEST_P(SidsCoordinate, HasHemisphereLetter)
{
    // The expected strings have four decimals and a hemisphere letter in place of a sign.
    EXPECT_EQ(SidsLatitude(GetParam().degrees), QLatin1String(GetParam().latitude));
    EXPECT_EQ(SidsLongitude(GetParam().degrees), QLatin1String(GetParam().longitude));
}

// 12.34567 rounds to 12.3457, -0.5 loses its sign and takes S or W, zero counts as north and east,
// and 90 is accepted as a longitude too.
INSTANTIATE_TEST_SUITE_P(Rows, SidsCoordinate,
                         testing::Values(CoordinateRow{12.34567, "12.3457N", "12.3457E"},
                                         CoordinateRow{-0.5, "0.5000S", "0.5000W"},
                                         CoordinateRow{0.0, "0.0000N", "0.0000E"},
                                         CoordinateRow{-72.70833, "72.7083S", "72.7083W"},
                                         CoordinateRow{90.0, "90.0000N", "90.0000E"}));

TEST(SidsFormat, FrameIsUpperCaseHexOfTheTextAndBack)
{
    // Each byte of the text becomes two upper-case hex digits, e.g. 'K' gives "4B".
    EXPECT_EQ(SidsFrameHex(QStringLiteral("KOVTEL 1a")), QStringLiteral("4B4F5654454C203161"));
    // Lower-case hex decodes as well.
    EXPECT_EQ(TextOfFrameHex(QStringLiteral("4b4f5654454c203161")), QStringLiteral("KOVTEL 1a"));
    // An odd count of digits ("4B4") and a non-hex digit ("4G") both give no text.
    EXPECT_FALSE(TextOfFrameHex(QStringLiteral("4B4")).has_value());
    EXPECT_FALSE(TextOfFrameHex(QStringLiteral("4G")).has_value());
}

TEST(SidsFormat, FormBodyCarriesEveryFieldOnce)
{
    SidsReport report;
    report.noradId = 99999;
    report.source = QStringLiteral("R4UAB/P");
    report.heardUtc = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 600), Qt::UTC);
    report.frameText = QStringLiteral("KOVTEL 1+2");
    report.latitude = 55.75;
    report.longitude = -37.6;
    // The body is parsed back as a query, so each field can be read by name.
    const QUrlQuery form(QString::fromLatin1(SidsFormBody(report)));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("noradID")), QStringLiteral("99999"));
    // The slash in the call sign and the colons in the timestamp may be percent-encoded in the
    // body, so these two are compared fully decoded.
    EXPECT_EQ(form.queryItemValue(QStringLiteral("source"), QUrl::FullyDecoded),
              QStringLiteral("R4UAB/P"));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("timestamp"), QUrl::FullyDecoded),
              QStringLiteral("2024-01-02T03:04:05.600Z"));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("frame")), SidsFrameHex(report.frameText));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("locator")), QStringLiteral("longLat"));
    // -37.6 is written as 37.6000W, with no minus sign.
    EXPECT_EQ(form.queryItemValue(QStringLiteral("longitude")), QStringLiteral("37.6000W"));
    EXPECT_EQ(form.queryItemValue(QStringLiteral("latitude")), QStringLiteral("55.7500N"));
    // The seven names checked above make seven items in all, so no field is repeated and none is
    // added.
    EXPECT_EQ(form.queryItems().size(), 7);
}

// A row holds a status, the Retry-After header text, and the expected verdict and delay.
struct AnswerRow
{
    int status;
    const char *retryAfter;
    SidsVerdict::Kind kind;
    qint64 retryAfterMs;
};

class SidsAnswer : public testing::TestWithParam<AnswerRow>
{
};

TEST_P(SidsAnswer, IsJudged)
{
    // The HTTP-date row names 07:28:00, which is 60 s after this moment, so its expected delay is
    // 60000 ms.
    const QDateTime now(QDate(2015, 10, 21), QTime(7, 27, 0), Qt::UTC);
    const SidsVerdict verdict
        = JudgeSidsAnswer(GetParam().status, GetParam().retryAfter, "{\"detail\": \"why\"}", now);
    EXPECT_EQ(verdict.kind, GetParam().kind);
    EXPECT_EQ(verdict.retryAfterMs, GetParam().retryAfterMs);
    if (verdict.kind == SidsVerdict::Kind::Refused) {
        EXPECT_TRUE(verdict.reason.contains(QLatin1String("why"))) << verdict.reason.toStdString();
    }
}

// 2xx is sent; 4xx other than 429 is refused and its Retry-After ignored (404 with "30" gives 0);
// 429, 5xx and status 0 are retried; and an empty header leaves the delay at 0.
INSTANTIATE_TEST_SUITE_P(Rows, SidsAnswer,
                         testing::Values(AnswerRow{201, "", SidsVerdict::Kind::Sent, 0},
                                         AnswerRow{200, "", SidsVerdict::Kind::Sent, 0},
                                         AnswerRow{400, "", SidsVerdict::Kind::Refused, 0},
                                         AnswerRow{404, "30", SidsVerdict::Kind::Refused, 0},
                                         AnswerRow{429, "30", SidsVerdict::Kind::Retry, 30000},
                                         AnswerRow{429, "Wed, 21 Oct 2015 07:28:00 GMT",
                                                   SidsVerdict::Kind::Retry, 60000},
                                         AnswerRow{429, "", SidsVerdict::Kind::Retry, 0},
                                         AnswerRow{500, "", SidsVerdict::Kind::Retry, 0},
                                         AnswerRow{503, "5", SidsVerdict::Kind::Retry, 5000},
                                         AnswerRow{0, "", SidsVerdict::Kind::Retry, 0}));

TEST(SidsBackoff, DoublesWithJitterUpToAnHour)
{
    for (int attempts = 1; attempts <= 40; ++attempts) {
        // The full delay starts at 1000 ms and doubles with each attempt, up to 3600000 ms;
        // attempt 3 gives 4000. The shift stops at 30, so the qint64 cannot overflow as attempts
        // reach 40.
        const qint64 full = std::min<qint64>(3600000, qint64(1000) << std::min(attempts - 1, 30));
        // With jitter 0 the delay is exactly half the full delay.
        EXPECT_EQ(BackoffMs(attempts, 0.0), full / 2) << attempts;
        // With jitter near 1 it stays within the full delay and above 90% of it.
        EXPECT_LE(BackoffMs(attempts, 0.999), full) << attempts;
        EXPECT_GT(BackoffMs(attempts, 0.999), full * 9 / 10) << attempts;
    }
    // From attempt 13 on the full delay is the hour, so jitter 0 gives half of it.
    EXPECT_EQ(BackoffMs(40, 0.0), 1800000);
}

struct ServerRow
{
    const char *url;
    bool accepted;
};

class ServerUrl : public testing::TestWithParam<ServerRow>
{
};

TEST_P(ServerUrl, PlainHttpOnlyToLoopback)
{
    // An empty refusal means the URL is accepted.
    EXPECT_EQ(RefusalOfServerUrl(QUrl(QLatin1String(GetParam().url))).isEmpty(),
              GetParam().accepted)
        << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Rows, ServerUrl,
                         testing::Values(ServerRow{"https://db.satnogs.org", true},
                                         ServerRow{"http://db.satnogs.org", false},
                                         ServerRow{"http://127.0.0.1:8080", true},
                                         ServerRow{"http://127.5.6.7:8080", true},
                                         ServerRow{"http://[::1]:8080", true},
                                         ServerRow{"http://localhost:8080", true},
                                         ServerRow{"http://192.168.1.2", false},
                                         ServerRow{"http://127.0.0.1.example.org", false},
                                         ServerRow{"ftp://127.0.0.1", false},
                                         ServerRow{"https://", false}));

struct LocatorRow
{
    const char *locator;
    double latitude;
    double longitude;
};

class Locator : public testing::TestWithParam<LocatorRow>
{
};

TEST_P(Locator, CentreOfItsSquare)
{
    // For FN31pr: F and N give -80 and 40; 3 and 1 give -74 and 41; p and r give -72.75 and
    // 41.7083. Half a subsquare (0.0417 and 0.0208) then gives the centre, -72.7083 and 41.7292.
    // Letters are read in either case, and a four-character locator gives the centre of its whole
    // square.
    const std::optional<LatLon> centre = LocatorCentre(QLatin1String(GetParam().locator));
    ASSERT_TRUE(centre.has_value()) << GetParam().locator;
    EXPECT_NEAR(centre->latitude, GetParam().latitude, 1e-4) << GetParam().locator;
    EXPECT_NEAR(centre->longitude, GetParam().longitude, 1e-4) << GetParam().locator;
}

// W1AW's FN31pr, Greenwich's IO91wm, the corners of the grid, an 8-character locator.
INSTANTIATE_TEST_SUITE_P(Rows, Locator,
                         testing::Values(LocatorRow{"FN31pr", 41.729167, -72.708333},
                                         LocatorRow{"fn31PR", 41.729167, -72.708333},
                                         LocatorRow{"IO91", 51.5, -1.0},
                                         LocatorRow{"IO91wm", 51.520833, -0.125},
                                         LocatorRow{"JJ00aa", 0.020833, 0.041667},
                                         LocatorRow{"AA00aa", -89.979167, -179.958333},
                                         LocatorRow{"RR99xx", 89.979167, 179.958333},
                                         LocatorRow{"KO85ts", 55.770833, 37.625},
                                         LocatorRow{"IO91wm42", 51.510417, -0.129167}));

TEST(Locator, RefusesWhatIsNoLocator)
{
    // Refused: empty text, lengths 3, 5 and 7, field letter S (past R), subsquare letter y (past
    // x), a letter where a digit belongs, and a letter in the last pair of eight.
    for (const char *text : {"", "JO0", "JO01a", "SA00", "JO01ya", "JO0A", "JO01aa4", "JO01aaA0"})
        EXPECT_FALSE(LocatorCentre(QLatin1String(text)).has_value()) << text;
}

} // namespace
