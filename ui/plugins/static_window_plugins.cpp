// Compiles the windows into a program that links them (the tests and the probes), so the
// main window finds them without the shared libraries beside the executable.
#include <QtPlugin>

Q_IMPORT_PLUGIN(ListenWindowPlugin)
Q_IMPORT_PLUGIN(HistoryWindowPlugin)
Q_IMPORT_PLUGIN(StationWindowPlugin)
