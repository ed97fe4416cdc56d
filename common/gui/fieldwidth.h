#pragma once

// A line edit that keeps room for the longest text it shows, however narrow
// its window gets: its least width worked out from its font and its style
// (the style sheet's frame and padding included), not from fixed pixels.

class QLineEdit;
class QString;

// Keeps `field` at least as wide as `sample` needs, again whenever its font
// or style changes (a style sheet applied after the field was built).
void keepRoomFor(QLineEdit *field, const QString &sample);
