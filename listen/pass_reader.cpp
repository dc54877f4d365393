/*
 * Runs a PassCombiner on a thread of its own: add() queues each frame to it and the combined pass
 * comes back by passRead on the reader's thread. A generation number, raised by reset(), makes
 * frames and results queued before a reset be dropped on both sides.
 */
#include "pass_reader.h"

#include <QMetaObject>

namespace Kovtel {

namespace {

/// The combiner, on the reader's thread.
class PassWorker : public QObject
{
public:
    PassCombiner combiner;
    // The reset this combiner was built by; a queued frame tagged with another is ignored.
    quint64 generation = 0;
};

} // namespace

PassReader::PassReader(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<Kovtel::BeaconFrame>();
    qRegisterMetaType<Kovtel::CombinedPass>();
    m_thread.setObjectName(QStringLiteral("Pass reader"));
    auto *worker = new PassWorker;
    worker->moveToThread(&m_thread);
    // The worker is deleted once the thread's event loop ends, which the destructor's quit()
    // brings about.
    connect(&m_thread, &QThread::finished, worker, &QObject::deleteLater);
    m_worker = worker;
    m_thread.start();
}

PassReader::~PassReader()
{
    m_thread.quit();
    m_thread.wait();
}

void PassReader::add(const BeaconFrame &frame, const QDateTime &heardAt)
{
    auto *worker = static_cast<PassWorker *>(m_worker);
    // Captured now, so a reset() called after this frame makes it stale.
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(worker, [this, worker, frame, heardAt, generation] {
        if (worker->generation != generation)
            return;
        const int framesBefore = worker->combiner.frameCount();
        const BeaconFrame passBefore = worker->combiner.combined().frame;
        const bool newPass = worker->combiner.add(frame);
        // Reported as changed when a pass began, the frame count moved, or the combined frame
        // differs.
        const bool changed = newPass || worker->combiner.frameCount() != framesBefore
                             || !(worker->combiner.combined().frame == passBefore);
        const CombinedPass pass = worker->combiner.combined();
        // Back on the reader's thread, unless a reset came in between.
        QMetaObject::invokeMethod(this, [this, pass, heardAt, newPass, changed, generation] {
            if (generation == m_generation)
                emit passRead(pass, heardAt, newPass, changed);
        });
    });
}

void PassReader::reset(const ReadingRules &rules)
{
    auto *worker = static_cast<PassWorker *>(m_worker);
    // Raised at once on the caller's thread, so results already on their way back are dropped
    // before the worker even swaps its combiner.
    const quint64 generation = ++m_generation;
    QMetaObject::invokeMethod(worker, [worker, rules, generation] {
        worker->combiner = PassCombiner(rules);
        worker->generation = generation;
    });
}

} // namespace Kovtel
