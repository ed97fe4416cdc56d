#pragma once

// The one check of a Korvel playlist name before it becomes a file on the
// unit or on the PC: the whole base name, letters,
// digits, '_' and '-' only, at most maxLength characters. Each caller keeps
// its own limit: 8 in the settings dialog, 12 in the device pane. The base
// name runs to the last dot, so "ab.cdefghijk.vcl" is judged as a whole.

#include <QString>

// The file name without its extension ("abc.def.vcl" gives "abc.def").
QString korvelPlaylistBaseName(const QString &fileName);
// True for a non-empty name of [A-Za-z0-9_-] of at most maxLength characters.
bool isValidKorvelPlaylistName(const QString &baseName, int maxLength);
