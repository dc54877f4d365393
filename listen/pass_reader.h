#pragma once

#include "pass_combiner.h"

#include <QDateTime>
#include <QObject>
#include <QThread>

namespace Kovtel {

/// Reads a pass on a thread of its own: combining a dozen frames takes a good part of a
/// second, which the window's thread must not wait for. Frames go in as they are heard;
/// each reading of the pass comes back by a queued signal, in order.
class PassReader : public QObject
{
    Q_OBJECT

public:
    explicit PassReader(QObject *parent = nullptr);
    ~PassReader() override;

    /// Adds a frame heard, or one heard again to its end (see PassCombiner::add).
    void add(const BeaconFrame &frame, const QDateTime &heardAt);
    /// Forgets the pass; frames added before are read no more, and their readings still on
    /// the way are dropped.
    void reset(const ReadingRules &rules);

signals:
    /// The pass after a frame was added: `newPass` when the frame began a new one,
    /// `changed` when the combined frame or its frame count differs from before.
    void passRead(const Kovtel::CombinedPass &pass, const QDateTime &heardAt, bool newPass,
                  bool changed);

private:
    QThread m_thread;
    QObject *m_worker = nullptr; ///< lives on m_thread and owns the combiner
    quint64 m_generation = 0;    ///< raised by each reset
};

} // namespace Kovtel

Q_DECLARE_METATYPE(Kovtel::CombinedPass)
