// Korvel playlist names: one anchored character check of the whole base name.

#include "korvelplaylistname.h"

QString korvelPlaylistBaseName(const QString &fileName)
{
    // A name without a dot is returned whole, while ".vcl" gives an empty base name, which the
    // check below refuses.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

bool isValidKorvelPlaylistName(const QString &baseName, int maxLength)
{
    if (baseName.isEmpty() || baseName.size() > maxLength)
        return false;
    for (const QChar c : baseName) {
        const char16_t u = c.unicode();
        // Spelled-out ranges keep the set to ASCII; QChar's own letter test would also let
        // accented letters through.
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_'
            || u == '-';
        if (!ok)
            return false;
    }
    return true;
}
