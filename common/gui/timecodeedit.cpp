#include "timecodeedit.h"

#include "prompts.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QKeySequence>

namespace {

constexpr int kLength = 11;

// Rates above 30 count their frames in pairs, as the timecode texts of the
// suite do.
int framesPerSecond(int rate)
{
    while (rate > 30)
        rate /= 2;
    return rate;
}

bool isSeparatorPlace(int pos) { return pos == 2 || pos == 5 || pos == 8; }

bool isSeparatorKey(QChar c)
{
    return c == QLatin1Char(':') || c == QLatin1Char(';') || c == QLatin1Char(',') || c == QLatin1Char('.');
}

} // namespace

TimecodeEdit::TimecodeEdit(QWidget *parent)
    : QLineEdit(parent)
{
    setMaxLength(kLength);
    setAcceptDrops(false);
    // Whatever reaches the text (set by the window, pasted, undone) is put
    // back into the fixed shape.
    connect(this, &QLineEdit::textChanged, this, [this] { fitText(); });
    // Connected before any form's own handler, which then finds the text
    // already checked.
    connect(this, &QLineEdit::editingFinished, this, [this] { check(); });
    fitText();
    m_accepted = text();
}

void TimecodeEdit::setDropFrame(bool dropFrame)
{
    m_dropFrame = dropFrame;
    fitText();
    if (m_accepted.size() == kLength)
        m_accepted[8] = m_dropFrame ? QLatin1Char(';') : QLatin1Char(',');
}

void TimecodeEdit::setTimecode(const QString &text)
{
    setText(text);
    m_accepted = this->text();
    m_editing = false;
    m_refused = false;
}

void TimecodeEdit::setFrameRate(int rate) { m_rate = rate; }

bool TimecodeEdit::isValidTimecode(const QString &text, int rate, bool dropFrame)
{
    if (text.size() != kLength)
        return false;
    for (int i = 0; i < kLength; ++i) {
        if (!isSeparatorPlace(i) && !text.at(i).isDigit())
            return false;
    }
    auto field = [&](int pos) { return text.mid(pos, 2).toInt(); };
    const int frameLimit = rate > 0 ? framesPerSecond(rate) : 100;
    if (!(field(0) < 24 && field(3) < 60 && field(6) < 60 && field(9) < frameLimit))
        return false;
    // Drop frame skips the labels ;00 and ;01 at the start of every minute
    // but each tenth (SMPTE ST 12-1): such a label names no frame.
    return !(dropFrame && field(3) % 10 != 0 && field(6) == 0 && field(9) < 2);
}

QString TimecodeEdit::invalidTimecodeText(const QString &text, int rate)
{
    const QString frames = rate > 0 ? QString::number(framesPerSecond(rate) - 1).rightJustified(2, QLatin1Char('0'))
                                    : QStringLiteral("99");
    return tr("Invalid timecode %1: hours run from 00 to 23, minutes and seconds from 00 to 59, frames from 00 to %2.")
        .arg(text, frames);
}

void TimecodeEdit::beginEdit()
{
    // The value before the user's first key of this edit comes back when
    // the typed one is refused.
    if (!m_editing)
        m_accepted = text();
    m_editing = true;
    m_refused = false;
}

bool TimecodeEdit::check()
{
    const QString typed = text();
    // What the last refusal brought back is no value of the user's.
    if (m_refused && typed == m_accepted)
        return false;
    if (typed == m_accepted || isValidTimecode(typed, m_rate, m_dropFrame)) {
        m_accepted = typed;
        m_editing = false;
        return true;
    }
    m_editing = false;
    m_refused = true;
    const QString title = m_title.isEmpty() ? QApplication::applicationName() : m_title;
    setText(m_accepted);
    gui::warning(window(), title, invalidTimecodeText(typed, m_rate));
    return false;
}

void TimecodeEdit::fitText()
{
    if (m_fitting)
        return;
    const QString now = text();
    QString fixed = now.left(kLength);
    while (fixed.size() < kLength)
        fixed += QLatin1Char('0');
    for (int i = 0; i < kLength; ++i) {
        if (i == 2 || i == 5)
            fixed[i] = QLatin1Char(':');
        else if (i == 8)
            fixed[i] = m_dropFrame ? QLatin1Char(';') : QLatin1Char(',');
        else if (!fixed.at(i).isDigit() || fixed.at(i).unicode() > '9')
            fixed[i] = QLatin1Char('0');
    }
    if (fixed == now)
        return;
    m_fitting = true;
    const int cursor = cursorPosition();
    setText(fixed);
    setCursorPosition(std::min(cursor, kLength));
    m_fitting = false;
}

void TimecodeEdit::typeDigit(QChar digit)
{
    beginEdit();
    int pos = hasSelectedText() ? selectionStart() : cursorPosition();
    deselect();
    if (isSeparatorPlace(pos))
        ++pos;
    if (pos >= kLength)
        return;
    QString t = text();
    t[pos] = digit;
    setText(t);
    ++pos;
    if (isSeparatorPlace(pos))
        ++pos;
    setCursorPosition(pos);
}

void TimecodeEdit::typeSeparator()
{
    beginEdit();
    const int pos = hasSelectedText() ? selectionStart() : cursorPosition();
    deselect();
    switch (pos % 3) {
    case 0: // already at the start of a field
        return;
    case 1: { // one digit typed: it is the field's units
        QString t = text();
        t[pos] = t.at(pos - 1);
        t[pos - 1] = QLatin1Char('0');
        setText(t);
        setCursorPosition(std::min(pos + 2, kLength));
        return;
    }
    default: // at the end of a field
        setCursorPosition(pos + 1);
        return;
    }
}

void TimecodeEdit::clearDigits(int from, int to)
{
    beginEdit();
    QString t = text();
    for (int i = std::max(from, 0); i < std::min(to, kLength); ++i) {
        if (!isSeparatorPlace(i))
            t[i] = QLatin1Char('0');
    }
    setText(t);
}

void TimecodeEdit::keyPressEvent(QKeyEvent *event)
{
    if (isReadOnly())
        return QLineEdit::keyPressEvent(event);
    // Return finishes this field and is its own key: passed on, it would
    // also press the dialog's default button (a frame step, Ok).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QLineEdit::keyPressEvent(event);
        return event->accept();
    }
    if (event == QKeySequence::Paste) {
        const QString pasted = QApplication::clipboard()->text();
        for (const QChar c : pasted) {
            if (c.isDigit() && c.unicode() <= '9')
                typeDigit(c);
            else if (isSeparatorKey(c))
                typeSeparator();
        }
        return event->accept();
    }
    if (event == QKeySequence::Cut || event == QKeySequence::Undo || event == QKeySequence::Redo)
        return event->accept();
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        if (hasSelectedText()) {
            const int start = selectionStart();
            clearDigits(start, start + selectedText().size());
            setCursorPosition(start);
        } else if (event->key() == Qt::Key_Backspace) {
            int pos = cursorPosition() - 1;
            if (isSeparatorPlace(pos))
                --pos;
            if (pos >= 0) {
                clearDigits(pos, pos + 1);
                setCursorPosition(pos);
            }
        } else {
            int pos = cursorPosition();
            if (isSeparatorPlace(pos))
                ++pos;
            clearDigits(pos, pos + 1);
            setCursorPosition(std::min(pos + 1, kLength));
        }
        return event->accept();
    }
    const QString typed = event->text();
    if (typed.size() == 1 && typed.at(0).isPrint() && !(event->modifiers() & Qt::ControlModifier)) {
        const QChar c = typed.at(0);
        if (c.isDigit() && c.unicode() <= '9')
            typeDigit(c);
        else if (isSeparatorKey(c))
            typeSeparator();
        return event->accept();
    }
    QLineEdit::keyPressEvent(event);
}
