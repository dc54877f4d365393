#pragma once

#include <QDialog>

#include <array>

class QLabel;

namespace Kovtel {

/// The about window: the program's name, version and what it is. A dialog to
/// accessibility clients, read and dismissed from the keyboard like a message box.
class Form2 : public QDialog
{
    Q_OBJECT

public:
    explicit Form2(QWidget *parent = nullptr);

    static QString title();
    static QString versionLine();
    static QString credit(int index);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void load();

    QLabel *m_title = nullptr;
    QLabel *m_version = nullptr;
    std::array<QLabel *, 3> m_credits{};
};

} // namespace Kovtel
