#pragma once

// The ID of the clip a unit reports as loaded, read from its clip-status
// reply; shared by the status poll and the clip views.

#include <QString>
#include <QtGlobal>

// `reply` is the whole 258-byte reply buffer. Empty when no clip is loaded.
QString loadedClipIdFromReply(const quint8 *reply);
