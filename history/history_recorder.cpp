#include "history_recorder.h"

namespace Kovtel {

HistoryRecorder::HistoryRecorder(QString path, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
    , m_context(new QObject)
{
    m_thread.setObjectName(QStringLiteral("history"));
    m_context->moveToThread(&m_thread);
}

HistoryRecorder::~HistoryRecorder()
{
    // Every queued snapshot is stored before the connection closes on its own thread.
    if (m_thread.isRunning()) {
        QMetaObject::invokeMethod(
            m_context, [this] { m_store.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    delete m_context;
}

void HistoryRecorder::record(const Snapshot &snapshot)
{
    // The thread starts with the first Save, as the database opens then: the window that
    // is only looked at starts without it.
    if (!m_thread.isRunning())
        m_thread.start();
    QMetaObject::invokeMethod(m_context, [this, snapshot] {
        // The database is opened at the first Save: a start where nothing is saved pays
        // nothing for it. One that could not be opened (a full disk, a missing folder) is
        // tried again with each Save.
        const bool first = !m_store;
        if (first)
            m_store = std::make_unique<HistoryStore>(m_path);
        if (!m_store->isOpen() && !m_store->open()) {
            emit recordFailed(m_store->lastError());
            return;
        }
        if (first && !m_store->notice().isEmpty())
            emit notice(m_store->notice());
        qint64 id = 0;
        if (m_store->store(snapshot, &id) == HistoryStore::StoreResult::Failed) {
            const QString reason = m_store->isReadOnly() && !m_store->notice().isEmpty()
                                       ? m_store->notice()
                                       : m_store->lastError();
            emit recordFailed(reason);
            return;
        }
        emit recorded(id);
    });
}

} // namespace Kovtel
