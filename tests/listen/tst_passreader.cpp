// The pass read on a thread of its own: readings come back in order on the reader's
// thread, and a reset drops what was read before it.
#include "pass_reader.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using namespace Kovtel;

namespace {

constexpr char Readings[] = "135 123 100 50 30 45 125 118 110 112 105 92 1A 3F ON OK";

/// A frame heard at `time`, its words a second apart after the identity.
BeaconFrame heardFrame(double time, std::string_view text = Readings)
{
    BeaconFrame frame = FramesInText(text).front();
    frame.time = time;
    frame.silenceBefore = 1;
    for (int i = 0; i < frame.readingCount; ++i)
        frame.readings[std::size_t(i)].time = time + 1 + i;
    frame.endTime = time + frame.readingCount;
    return frame;
}

} // namespace

class tst_PassReader : public QObject
{
    Q_OBJECT

private slots:
    void readingsComeBackInOrderOnTheReadersThread();
    void aFrameHeardAgainUnchangedChangesNothing();
    void aResetDropsWhatWasReadBefore();
};

void tst_PassReader::readingsComeBackInOrderOnTheReadersThread()
{
    PassReader reader;
    QList<int> frameCounts;
    QList<bool> onReadersThread;
    connect(&reader, &PassReader::passRead, this,
            [&](const CombinedPass &pass, const QDateTime &, bool, bool) {
                frameCounts << pass.frameCount;
                onReadersThread << (QThread::currentThread() == reader.thread());
            });
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int f = 0; f < 4; ++f)
        reader.add(heardFrame(50.0 * f), now.addSecs(50 * f));
    QTRY_COMPARE(frameCounts, QList<int>({1, 2, 3, 4}));
    QCOMPARE(onReadersThread, QList<bool>(4, true));
}

void tst_PassReader::aFrameHeardAgainUnchangedChangesNothing()
{
    PassReader reader;
    QSignalSpy read(&reader, &PassReader::passRead);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    reader.add(heardFrame(0), now);
    reader.add(heardFrame(0), now); // the same frame, heard to its end
    BeaconFrame later = heardFrame(500);
    later.silenceBefore = 450; // nothing heard for longer than a pass's gap
    reader.add(later, now.addSecs(500));
    QTRY_COMPARE(read.count(), 3);
    // newPass, changed
    QCOMPARE(read[0].at(2).toBool(), false);
    QCOMPARE(read[0].at(3).toBool(), true);
    QCOMPARE(read[1].at(3).toBool(), false);
    QCOMPARE(read[1].at(0).value<CombinedPass>().frameCount, 1);
    QCOMPARE(read[2].at(2).toBool(), true);
    QCOMPARE(read[2].at(0).value<CombinedPass>().frameCount, 1);
}

void tst_PassReader::aResetDropsWhatWasReadBefore()
{
    PassReader reader;
    QSignalSpy read(&reader, &PassReader::passRead);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // No event is handled in between: whatever the thread read before the reset is still
    // on its way back when the reset comes.
    reader.add(heardFrame(0), now);
    reader.add(heardFrame(50), now);
    reader.reset(ReadingRules{true});
    reader.add(heardFrame(100, "135 123 100 ET 30 45 125 118 110 112 105 92 1A 3F ON OK"), now);
    QTRY_COMPARE(read.count(), 1);
    QTest::qWait(50);
    QCOMPARE(read.count(), 1);
    const auto pass = read[0].at(0).value<CombinedPass>();
    QCOMPARE(pass.frameCount, 1);
    // Read by the rules given with the reset: cut numbers.
    QCOMPARE(pass.frame.readings[3].text, std::string("50"));
}

QTEST_GUILESS_MAIN(tst_PassReader)
#include "tst_passreader.moc"
