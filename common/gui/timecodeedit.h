#pragma once

// The timecode field of the windows: "HH:MM:SS,FF" typed in place. The
// separator places are fixed (',' before the frames, ';' for drop frame);
// digits fill the digit places in order, and a typed separator closes the
// field it is in (one digit typed becomes "0d") and goes on to the next.
// When editing finishes the fields are checked against their ranges
// (frames against the rate, and in drop frame the labels it skips); a bad
// value is refused with a message and the last accepted text comes back, so
// the form stores nothing new. Return ends the edit and goes no further.

#include <QLineEdit>

class TimecodeEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TimecodeEdit(QWidget *parent = nullptr);

    // ';' before the frames when set, ',' otherwise.
    void setDropFrame(bool dropFrame);
    bool dropFrame() const { return m_dropFrame; }
    // Frames per second of the clip (above 30 the frames field counts
    // pairs); 0 or less checks only two digits.
    void setFrameRate(int rate);
    int frameRate() const { return m_rate; }
    // Title of the refusal message; the application's name when empty.
    void setMessageTitle(const QString &title) { m_title = title; }

    // Shows `text` in the field's shape and takes it as the accepted text,
    // unchecked: what the window stored earlier.
    void setTimecode(const QString &text);

    // True when `text` is a whole timecode whose fields are in range and,
    // counted in drop frame, not one of the labels drop frame skips.
    static bool isValidTimecode(const QString &text, int rate, bool dropFrame = false);
    // The refusal of `text` for a field of that rate.
    static QString invalidTimecodeText(const QString &text, int rate);

    // Checks the shown text: a good one becomes the accepted text and true
    // comes back; a bad one is refused with a message, the accepted text is
    // shown again and false comes back, also to later checks until the next
    // key or setTimecode.
    bool check();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void fitText();
    void typeDigit(QChar digit);
    void typeSeparator();
    void clearDigits(int from, int to);
    void beginEdit();

    bool m_dropFrame = false;
    int m_rate = 0;
    bool m_fitting = false;
    bool m_editing = false;
    bool m_refused = false;
    QString m_accepted;
    QString m_title;
};
