#pragma once

// Finding the main window's widgets by the object names the window gives them.

#include "form1.h"

#include <QColor>
#include <QLineEdit>
#include <QPalette>

namespace Kovtel::Probe {

inline const QColor LightGreen(192, 255, 192);
inline const QColor LightRed(255, 192, 192);

/// The child named `name`; a missing one is a broken window, so the test stops there.
template<typename T>
T *child(const QWidget &window, const QString &name)
{
    T *widget = window.findChild<T *>(name);
    if (!widget)
        qFatal("no widget named %s", qPrintable(name));
    return widget;
}

inline QLineEdit *entry(const Form1 &form, int channel)
{
    return child<QLineEdit>(form, QStringLiteral("Text1_%1").arg(channel));
}

inline QLineEdit *valueBox(const Form1 &form, int channel)
{
    return child<QLineEdit>(form, QStringLiteral("Text2_%1").arg(channel));
}

inline QLineEdit *dateTimeBox(const Form1 &form, int index)
{
    return child<QLineEdit>(form, QStringLiteral("Text3_%1").arg(index));
}

inline QColor background(const QLineEdit *box)
{
    return box->palette().color(QPalette::Base);
}

} // namespace Kovtel::Probe
