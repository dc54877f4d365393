// The pieces of `satnogs decode` that need no server: the list's pages read, and the cache
// of recordings kept under its limit on a real folder.
#include "observation_decoder.h"
#include "recording_cache.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Kovtel;

namespace {

// The satellite the page is read for: entries carrying another norad_cat_id are dropped without
// being counted, while entries with no norad_cat_id are kept.
constexpr int Norad = 99001;

// One page as the server might send it, its Link header, and the counts, next page and error
// expected once it is read.
struct PageCase
{
    const char *name;
    const char *body;
    const char *link;
    int observations; ///< with a recording, of the satellite
    int entries;
    int withoutAudio;
    int unreadable;
    const char *next;  ///< empty for none
    const char *error; ///< a part of the error; empty for none
};

// Makes gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const PageCase &c, std::ostream *out)
{
    *out << c.name;
}

class ObservationPageTest : public testing::TestWithParam<PageCase>
{
};

TEST_P(ObservationPageTest, IsReadAsTheServerSendsIt)
{
    const PageCase &c = GetParam();
    const QUrl pageUrl(QStringLiteral("https://network.example/api/observations/?norad_cat_id=1"));
    // The page's own URL is passed so relative recording paths and next links can be resolved
    // against it.
    const ObservationPage page
        = ReadObservationPage(QByteArray(c.body), QByteArray(c.link), pageUrl, Norad);
    // A case with an expected error checks only that the error holds that text; nothing else on a
    // failed page is compared.
    if (*c.error) {
        EXPECT_TRUE(page.error.contains(QLatin1String(c.error))) << page.error.toStdString();
        return;
    }
    EXPECT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    EXPECT_EQ(page.observations.size(), c.observations);
    EXPECT_EQ(page.entries, c.entries);
    EXPECT_EQ(page.withoutAudio, c.withoutAudio);
    EXPECT_EQ(page.unreadable.size(), c.unreadable);
    // An empty next in the case means no next page, compared against an empty QUrl.
    EXPECT_EQ(page.next, c.next[0] ? QUrl(QLatin1String(c.next)) : QUrl());
}

// CursorPage takes next from the body, and its entry with a null payload still counts as an entry,
// but as one without audio. LinkHeaderArray is a bare array whose next comes from the Link
// header's rel="next". In EntriesWithoutIdOrStart a missing id, an unparseable start, a fractional
// id and a bare number are each counted as an entry and as unreadable. OtherSatellitesLeftOut
// counts nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Pages, ObservationPageTest,
    testing::Values(
        PageCase{"CursorPage",
                 R"({"next": "https://network.example/api/observations/?cursor=abc",
                     "previous": null,
                     "results": [{"id": 7, "start": "2024-05-01T10:00:00Z", "norad_cat_id": 99001,
                                  "station_name": "A", "payload": "/media/7.ogg"},
                                 {"id": 8, "start": "2024-05-01T11:00:00Z", "norad_cat_id": 99001,
                                  "station_name": "B", "payload": null}]})",
                 "", 1, 2, 1, 0, "https://network.example/api/observations/?cursor=abc", ""},
        PageCase{
            "LinkHeaderArray",
            R"([{"id": 7, "start": "2024-05-01T10:00:00Z", "payload": "https://s.example/7.ogg"}])",
            R"(<https://network.example/api/observations/?page=2>; rel="next")", 1, 1, 0, 0,
            "https://network.example/api/observations/?page=2", ""},
        PageCase{"LastPage", R"({"next": null, "results": []})", "", 0, 0, 0, 0, "", ""},
        PageCase{"OtherSatellitesLeftOut",
                 R"([{"id": 7, "start": "2024-05-01T10:00:00Z", "norad_cat_id": 25544,
                      "payload": "https://s.example/7.ogg"}])",
                 "", 0, 0, 0, 0, "", ""},
        PageCase{"EntriesWithoutIdOrStart",
                 R"([{"start": "2024-05-01T10:00:00Z", "payload": "https://s.example/7.ogg"},
                     {"id": 9, "start": "yesterday", "payload": "https://s.example/9.ogg"},
                     {"id": 2.5, "start": "2024-05-01T10:00:00Z"}, 17])",
                 "", 0, 4, 0, 4, "", ""},
        PageCase{"NotJson", R"({"next": null, "results": [)", "", 0, 0, 0, 0, "", "not JSON"},
        PageCase{"NoResults", R"({"detail": "throttled"})", "", 0, 0, 0, 0, "", "no \"results\""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ObservationPage, AnObservationCarriesItsStationStartAndRecording)
{
    // The start carries a +02:00 offset and comes back in UTC, so 10:00:00.250 local becomes
    // 08:00:00.250. The entry has no station_name, so the station is named from ground_station,
    // and the relative payload path is resolved against the page's host.
    const ObservationPage page = ReadObservationPage(
        R"([{"id": 12, "start": "2024-05-01T10:00:00.250+02:00", "ground_station": 44,
             "payload": "/media/12.ogg"}])",
        {}, QUrl(QStringLiteral("https://network.example/api/observations/")), Norad);
    ASSERT_EQ(page.observations.size(), 1);
    const NetworkObservation &observation = page.observations.front();
    EXPECT_EQ(observation.id, 12);
    EXPECT_EQ(observation.station, QStringLiteral("station 44"));
    EXPECT_EQ(observation.startUtc, QDateTime(QDate(2024, 5, 1), QTime(8, 0, 0, 250), Qt::UTC));
    EXPECT_EQ(observation.audio, QUrl(QStringLiteral("https://network.example/media/12.ogg")));
}

// Writes size bytes of 'x' and sets the modification time, which is what trim orders recordings
// by. A failed ASSERT here returns only from this helper.
void writeFile(const QString &path, qint64 size, const QDateTime &modified)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(size, 'x')), size);
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

TEST(RecordingCache, DropsTheOldestBeyondItsLimitButNeverOneInUse)
{
    QTemporaryDir dir;
    // The limit is 2500 bytes, and the four recordings below come to 4000.
    RecordingCache cache(dir.filePath(QStringLiteral("cache")), 2500);
    QString error;
    ASSERT_TRUE(cache.prepare(&error)) << error.toStdString();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Oldest first: 1, 2, 3, 4, each 1000 bytes; 1 is being decoded.
    for (int id = 1; id <= 4; ++id)
        writeFile(cache.recordingPath(id), 1000, now.addSecs(id * 60 - 600));
    // Recording 1 is in use and skipped. Dropping 2 leaves 3000 bytes, still over 2500, so 3 goes
    // too, leaving 2000. That leaves 1 and 4.
    cache.trim({1});
    EXPECT_TRUE(cache.hasRecording(1)) << "in use";
    EXPECT_FALSE(cache.hasRecording(2));
    EXPECT_FALSE(cache.hasRecording(3));
    EXPECT_TRUE(cache.hasRecording(4));
}

TEST(RecordingCache, ADownloadBecomesARecordingOnlyWhenCompleted)
{
    QTemporaryDir dir;
    // The cache sits directly in the temporary folder, and its limit is never reached by 10-byte
    // files.
    RecordingCache cache(dir.path(), RecordingCache::DefaultLimitBytes);
    QString error;
    // A partial download is written before prepare, as a run cut short would leave it.
    writeFile(cache.downloadPath(5), 10, QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(cache.prepare(&error));
    EXPECT_FALSE(QFile::exists(cache.downloadPath(5))) << "a download a run left is dropped";

    writeFile(cache.downloadPath(6), 10, QDateTime::currentDateTimeUtc());
    EXPECT_FALSE(cache.hasRecording(6));
    // Only completeDownload turns the partial file into a recording: before it hasRecording is
    // false, and after it the download path is gone.
    ASSERT_TRUE(cache.completeDownload(6, &error)) << error.toStdString();
    EXPECT_TRUE(cache.hasRecording(6));
    EXPECT_FALSE(QFile::exists(cache.downloadPath(6)));
    // discard removes the completed recording again.
    cache.discard(6);
    EXPECT_FALSE(cache.hasRecording(6));
}

TEST(RecordingCache, AFolderThatCannotBeMadeIsNamed)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a-file"));
    writeFile(file, 1, QDateTime::currentDateTimeUtc());
    // The cache's folder would have to be made inside a plain file, which cannot be done.
    RecordingCache cache(file + QStringLiteral("/cache"), RecordingCache::DefaultLimitBytes);
    QString error;
    EXPECT_FALSE(cache.prepare(&error));
    // The error must name the offending path, here the file that blocks the folder.
    EXPECT_TRUE(error.contains(QStringLiteral("a-file"))) << error.toStdString();
}

} // namespace
