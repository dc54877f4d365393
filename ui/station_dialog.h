#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace Kovtel {

/// The station's settings, as `kovtel-decoder config` keeps them: the callsign, the place
/// (a Maidenhead locator, or latitude and longitude), the satellite's NORAD ID, and whether
/// and where heard frames are shared: the first SiDS server (SatNOGS DB unless set) and a
/// list of more, each added and removed here. Each value is checked by the rules `config` applies;
/// one that cannot be taken is named, and nothing is stored until all can.
class StationDialog : public QDialog
{
    Q_OBJECT

public:
    explicit StationDialog(QWidget *parent = nullptr);

    void accept() override;

private:
    void load();
    /// Why the entries cannot be stored, naming the entry; empty when stored.
    QString store();

    QLineEdit *m_callsign;
    QLineEdit *m_locator;
    QLineEdit *m_latitude;
    QLineEdit *m_longitude;
    QLineEdit *m_norad;
    QCheckBox *m_share;
    QLineEdit *m_server;
    QListWidget *m_moreServers;
    QLineEdit *m_serverToAdd;
    QLabel *m_problem;
    QString m_loadedLocator;
};

} // namespace Kovtel
