#pragma once

// The programs' common look: the style sheet ":/style/black.qss" of this
// library, made the application's style sheet at start-up.

#include <QString>

// Reads the style sheet resource whole and sets it on the application. A
// resource that cannot be opened leaves the current look as it is.
// Registers this library's resources (style sheet, arrows, device-tree and
// about pictures); needed once before any of them is used by path.
void initGuiResources();

void applyStyleSheet(const QString &resource = QStringLiteral(":/style/black.qss"));
