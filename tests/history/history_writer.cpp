// Stores snapshots into a history as fast as it can, printing the id of each one as soon
// as its transaction has committed, so a test can kill it and then look for every id.
//     history_writer DATABASE COUNT TAG      (COUNT 0: until killed)

#include "history_store.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

using namespace Kovtel;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: history_writer DATABASE COUNT TAG\n");
        return 2;
    }
    HistoryStore store(QString::fromLocal8Bit(argv[1]));
    if (!store.open()) {
        std::fprintf(stderr, "open: %s\n", qPrintable(store.lastError()));
        return 1;
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    const std::u16string tag = QString::fromLocal8Bit(argv[3]).toStdU16String();
    for (long n = 0; count == 0 || n < count; ++n) {
        Snapshot snapshot;
        snapshot.takenUtc = QDateTime::currentDateTimeUtc();
        snapshot.panel.date = u"13.12.2026";
        snapshot.panel.time = u"02:00:00";
        for (ChannelState &channel : snapshot.panel.channels) {
            channel.raw = tag;
            channel.display = QString::number(n).toStdU16String();
            channel.range = RangeState::InRange;
        }
        qint64 id = 0;
        if (store.store(snapshot, &id) != HistoryStore::StoreResult::Stored) {
            std::fprintf(stderr, "store: %s\n", qPrintable(store.lastError()));
            return 1;
        }
        std::printf("%lld\n", static_cast<long long>(id));
        std::fflush(stdout);
    }
    return 0;
}
