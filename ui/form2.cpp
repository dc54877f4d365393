/*
 * Builds the Info dialog. Static helpers supply the title, the version line and the credit texts,
 * and the constructor places each text as a label at a fixed geometry converted from twips. load()
 * then fills in the version label. Escape, Return or Enter, with no modifier except the keypad
 * one, closes the dialog; every other key goes to QDialog.
 */
#include "form2.h"

#include "kovtel_version.h"
#include "layout.h"
#include "window_style.h"

#include <QIcon>
#include <QKeyEvent>
#include <QLabel>

namespace Kovtel {

QString Form2::title()
{
    return QStringLiteral("Simple Kovtel Telemetry Decoder");
}

QString Form2::versionLine()
{
    // Spelled out rather than formatted, so no locale can change it.
    return QStringLiteral("Version ") + QStringLiteral(KOVTEL_VERSION_TEXT)
           + QStringLiteral("    (") + QStringLiteral("20.10.2007") + QStringLiteral(")");
}

QString Form2::credit(int index)
{
    static const QString credits[] = {
        QStringLiteral("Free software, MIT licence"),
        QStringLiteral("Decodes the CW beacon of Kovtel"),
        QStringLiteral("Made for radio amateurs"),
    };
    // index must be 0 to 2. The constructor's loop over the three entries of m_credits stays
    // within that range.
    return credits[index];
}

Form2::Form2(QWidget *parent)
    : QDialog(parent)
{
    loadResources();
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Info"));
    setWindowIcon(aboutIcon());
    setFont(windowFont(Layout::WindowFontPixels));

    m_title = new QLabel(title(), this);
    m_title->setObjectName(QStringLiteral("Label1"));
    m_title->setGeometry(Layout::fromTwips(Layout::AboutTitle));
    m_title->setFont(windowFont(Layout::TitleFontPixels, true));

    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("Label2"));
    m_version->setGeometry(Layout::fromTwips(Layout::AboutVersion));
    m_version->setAlignment(Qt::AlignCenter);

    addRule(this, Layout::fromTwips(Layout::AboutRule), "Line1");

    for (int i = 0; i < int(m_credits.size()); ++i) {
        QLabel *label = new QLabel(credit(i), this);
        // Numbering starts after Label1 and Label2, so i = 0 gives "Label3" and i = 2 gives
        // "Label5".
        label->setObjectName(QStringLiteral("Label%1").arg(i + 3));
        label->setGeometry(Layout::fromTwips(Layout::AboutCredits[std::size_t(i)]));
        m_credits[std::size_t(i)] = label;
    }

    fixAndCentre(this, Layout::fromTwips(Layout::AboutClient).size());
    load();
}

void Form2::load()
{
    m_version->setText(versionLine());
}

void Form2::keyPressEvent(QKeyEvent *event)
{
    // Read and dismissed like a message box: Escape, or Enter as on its OK button.
    const bool dismiss = event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return
                         || event->key() == Qt::Key_Enter;
    // The keypad bit is masked out so the keypad Enter, which carries it, still closes the dialog.
    // Shift+Escape or Ctrl+Return falls through to QDialog.
    if (dismiss && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace Kovtel
