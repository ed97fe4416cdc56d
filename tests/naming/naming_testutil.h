#pragma once

// Helpers for the naming dialog tests: the item fixtures, the title colours,
// and a catcher for the dialog's warning boxes.

#include "naming/dlgnameconvention.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace naming_test {

struct FixtureItem {
    int position;
    QString code;
    QString text;
};

// tests/naming/items/<name>.tsv: "position TAB code TAB text" per line,
// written from the lists of item texts and codes.
std::vector<FixtureItem> readItems(NamingField field);

// The combo object names in the order of NamingField.
const QStringList &comboNames();

// "<FONT COLOR="#rrggbb">text</FONT>", text as given.
QString font(const char *hex, const QString &text);

// Runs `action`; answers every warning box it raises with OK and returns
// their texts in order.
QStringList catchWarnings(const std::function<void()> &action);

} // namespace naming_test
