#pragma once

#include "history_store.h"

#include <QObject>
#include <QThread>

#include <memory>

namespace Kovtel {

/// Stores snapshots on a thread of its own, so a Save never waits for the database and
/// never fails because of it; results come back as queued signals.
class HistoryRecorder : public QObject
{
    Q_OBJECT

public:
    /// The database is opened (and if need be created, migrated or replaced) at the first
    /// record().
    explicit HistoryRecorder(QString path, QObject *parent = nullptr);
    ~HistoryRecorder() override;

    QString path() const { return m_path; }

    /// Stores one snapshot; answered by recorded() or recordFailed().
    void record(const Snapshot &snapshot);

signals:
    /// What the operator must hear about the database: moved aside, read-only.
    void notice(const QString &text);
    void recorded(qint64 id);
    void recordFailed(const QString &reason);

private:
    QString m_path;
    QThread m_thread;
    /// Lives on m_thread: the lambdas queued to it run there.
    QObject *m_context = nullptr;
    /// Made, used and closed on m_thread only, as a database connection must be.
    std::unique_ptr<HistoryStore> m_store;
};

} // namespace Kovtel
