// The Listen window as its own type, for code that links it (the tests and the probes);
// the program itself knows it only as a widget made by its plugin.
#include "form1.h"
#include "listen_window.h"

namespace Kovtel {

ListenWindow *Form1::listenWindow() const
{
    return qobject_cast<ListenWindow *>(m_listenWindow.data());
}

} // namespace Kovtel
