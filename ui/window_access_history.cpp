// The History window as its own type, for code that links it (the tests and the probes);
// the program itself knows it only as a widget made by its plugin.
#include "form1.h"
#include "history_window.h"

namespace Kovtel {

HistoryWindow *Form1::historyWindow() const
{
    return qobject_cast<HistoryWindow *>(m_historyWindow.data());
}

} // namespace Kovtel
