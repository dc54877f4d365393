#include "line_edit_accessible.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace Kovtel {

namespace {

/// The offsets where `type` divides `text`, from 0 to its length, each once and in
/// order. The finder's walk is bounded by the length, so no text can keep it going.
QList<int> boundariesOf(const QString &text, QAccessible::TextBoundaryType type)
{
    const int length = int(text.size());
    QList<int> offsets{0};
    const auto finderType = [type] {
        switch (type) {
        case QAccessible::CharBoundary:
            return QTextBoundaryFinder::Grapheme;
        case QAccessible::WordBoundary:
            return QTextBoundaryFinder::Word;
        default:
            return QTextBoundaryFinder::Sentence;
        }
    }();
    // A one-line box is one line and one paragraph.
    const bool divided = type == QAccessible::CharBoundary || type == QAccessible::WordBoundary
                         || type == QAccessible::SentenceBoundary;
    if (divided && length > 0) {
        QTextBoundaryFinder finder(finderType, text);
        for (int step = 0; step < length; ++step) {
            const qsizetype next = finder.toNextBoundary();
            if (next <= offsets.back() || next > length)
                break;
            // Words keep only the offsets where a word starts or ends, so a run of spaces
            // or punctuation is one piece.
            if (type == QAccessible::WordBoundary && next < length
                && !(finder.boundaryReasons()
                     & (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem)))
                continue;
            offsets.append(int(next));
        }
    }
    if (offsets.back() != length)
        offsets.append(length);
    return offsets;
}

/// The piece of the text around `offset`, as an index into `offsets`: the piece from
/// offsets[i] to offsets[i + 1]. At the end of the text a character query finds nothing
/// (the index past the last piece); every other query finds the last piece.
qsizetype pieceAt(const QList<int> &offsets, int offset, QAccessible::TextBoundaryType type)
{
    const qsizetype pieces = offsets.size() - 1;
    const qsizetype after
        = std::upper_bound(offsets.cbegin(), offsets.cend(), offset) - offsets.cbegin();
    const qsizetype index = after - 1;
    if (index < pieces)
        return index;
    return type == QAccessible::CharBoundary || pieces == 0 ? pieces : pieces - 1;
}

QString piece(const QString &text, const QList<int> &offsets, qsizetype index, int *startOffset,
              int *endOffset)
{
    if (index < 0) {
        *startOffset = *endOffset = 0;
        return QString();
    }
    if (index >= offsets.size() - 1) {
        *startOffset = *endOffset = int(text.size());
        return QString();
    }
    *startOffset = offsets[index];
    *endOffset = offsets[index + 1];
    return text.mid(*startOffset, *endOffset - *startOffset);
}

QAccessibleInterface *lineEditFactory(const QString &className, QObject *object)
{
    if (className != QLatin1String("QLineEdit") || !object || !object->isWidgetType())
        return nullptr;
    if (auto *lineEdit = qobject_cast<QLineEdit *>(object))
        return new LineEditAccessible(lineEdit);
    return nullptr;
}

} // namespace

LineEditAccessible::LineEditAccessible(QLineEdit *lineEdit)
    : QAccessibleWidget(lineEdit, QAccessible::EditableText)
{}

void LineEditAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(lineEditFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QLineEdit *LineEditAccessible::lineEdit() const
{
    return static_cast<QLineEdit *>(widget());
}

QString LineEditAccessible::readableText() const
{
    if (lineEdit()->echoMode() != QLineEdit::Normal)
        return QString();
    return lineEdit()->text();
}

QString LineEditAccessible::text(QAccessible::Text type) const
{
    switch (type) {
    case QAccessible::Value:
        return readableText();
    case QAccessible::Description:
        // Said as the box's state, so nothing stands in for a description left empty.
        return widget()->accessibleDescription();
    default:
        return QAccessibleWidget::text(type);
    }
}

void LineEditAccessible::setText(QAccessible::Text type, const QString &text)
{
    if (type == QAccessible::Value) {
        if (!lineEdit()->isReadOnly())
            lineEdit()->setText(text);
        return;
    }
    QAccessibleWidget::setText(type, text);
}

QAccessible::State LineEditAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    if (lineEdit()->isReadOnly())
        state.readOnly = true;
    else
        state.editable = true;
    if (lineEdit()->echoMode() != QLineEdit::Normal)
        state.passwordEdit = true;
    state.selectableText = true;
    return state;
}

QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
LineEditAccessible::relations(QAccessible::Relation match) const
{
    auto found = QAccessibleWidget::relations(match);
    // A buddy label names the box only where the program gave it no name of its own: a
    // screen reader would read the label's short caption in place of the full name.
    if (!widget()->accessibleName().isEmpty()) {
        found.removeIf([](const QPair<QAccessibleInterface *, QAccessible::Relation> &relation) {
            return relation.second & QAccessible::Label;
        });
    }
    return found;
}

void *LineEditAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

void LineEditAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !lineEdit()->hasSelectedText())
        return;
    *startOffset = int(lineEdit()->selectionStart());
    *endOffset = int(lineEdit()->selectionEnd());
}

int LineEditAccessible::selectionCount() const
{
    return lineEdit()->hasSelectedText() ? 1 : 0;
}

void LineEditAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void LineEditAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        lineEdit()->deselect();
}

void LineEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    const int length = characterCount();
    startOffset = std::clamp(startOffset, 0, length);
    endOffset = std::clamp(endOffset, 0, length);
    lineEdit()->setSelection(startOffset, endOffset - startOffset);
}

int LineEditAccessible::cursorPosition() const
{
    return lineEdit()->cursorPosition();
}

void LineEditAccessible::setCursorPosition(int position)
{
    lineEdit()->setCursorPosition(std::clamp(position, 0, characterCount()));
}

QString LineEditAccessible::text(int startOffset, int endOffset) const
{
    const QString text = readableText();
    const int length = int(text.size());
    startOffset = std::clamp(startOffset, 0, length);
    endOffset = std::clamp(endOffset, startOffset, length);
    return text.mid(startOffset, endOffset - startOffset);
}

/// The piece `step` pieces away from the one holding `offset` (-2: the caret).
QString LineEditAccessible::pieceNear(int offset, QAccessible::TextBoundaryType boundaryType,
                                      int step, int *startOffset, int *endOffset) const
{
    const QString text = readableText();
    if (offset == -2)
        offset = cursorPosition();
    if (offset < 0 || offset > text.size()) {
        *startOffset = *endOffset = -1;
        return QString();
    }
    const QList<int> offsets = boundariesOf(text, boundaryType);
    return piece(text, offsets, pieceAt(offsets, offset, boundaryType) + step, startOffset,
                 endOffset);
}

QString LineEditAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                             int *startOffset, int *endOffset) const
{
    return pieceNear(offset, boundaryType, -1, startOffset, endOffset);
}

QString LineEditAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int *startOffset, int *endOffset) const
{
    return pieceNear(offset, boundaryType, 1, startOffset, endOffset);
}

QString LineEditAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int *startOffset, int *endOffset) const
{
    return pieceNear(offset, boundaryType, 0, startOffset, endOffset);
}

int LineEditAccessible::characterCount() const
{
    return int(readableText().size());
}

QRect LineEditAccessible::characterRect(int offset) const
{
    const QString text = readableText();
    if (offset < 0 || offset >= text.size())
        return QRect();
    // The text starts at the left edge of the contents, as a one-line box shows a short
    // reading whole.
    const QFontMetrics metrics(lineEdit()->font());
    const QRect contents = lineEdit()->contentsRect() - lineEdit()->textMargins();
    const int left = contents.left() + metrics.horizontalAdvance(text.left(offset));
    const QRect local(left, contents.top() + (contents.height() - metrics.height()) / 2,
                      metrics.horizontalAdvance(text.mid(offset, 1)), metrics.height());
    return QRect(lineEdit()->mapToGlobal(local.topLeft()), local.size());
}

int LineEditAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint local = lineEdit()->mapFromGlobal(point);
    if (!lineEdit()->rect().contains(local))
        return -1;
    return lineEdit()->cursorPositionAt(local);
}

void LineEditAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    setCursorPosition(endIndex);
    setCursorPosition(startIndex);
}

QString LineEditAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // One run of plain text without attributes of its own.
    const int length = characterCount();
    if (offset < 0 || offset > length) {
        *startOffset = *endOffset = -1;
        return QString();
    }
    *startOffset = 0;
    *endOffset = length;
    return QString();
}

void LineEditAccessible::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, QString());
}

void LineEditAccessible::insertText(int offset, const QString &text)
{
    replaceText(offset, offset, text);
}

void LineEditAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    if (lineEdit()->isReadOnly())
        return;
    // Through the box's own editing, so that the change is undoable and decoded.
    if (startOffset == endOffset)
        setCursorPosition(startOffset);
    else
        setSelection(0, startOffset, endOffset);
    lineEdit()->insert(text);
}

} // namespace Kovtel
