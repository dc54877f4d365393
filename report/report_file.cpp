#include "report_file.h"

#include <QSaveFile>

namespace Kovtel {

namespace {

ReportOutcome writeReport(const PanelState &state, QSaveFile &file)
{
    const std::string bytes = ReportText(state);
    // QSaveFile writes beside the target and renames over it on commit, so a failure at
    // any step leaves the previous report whole and removes the partial copy.
    if (!file.open(QIODevice::WriteOnly))
        return {false, file.errorString()};
    if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) {
        const QString reason = file.errorString();
        file.cancelWriting();
        file.commit(); // discards the temporary copy at once
        return {false, reason};
    }
    if (!file.commit())
        return {false, file.errorString()};
    return {true, {}};
}

} // namespace

ReportOutcome WriteReport(const PanelState &state)
{
    QSaveFile file(QString::fromLatin1(ReportFileName));
    return writeReport(state, file);
}

} // namespace Kovtel
