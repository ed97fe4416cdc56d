#pragma once

// The profile a source starts with once it has entered the transfer window:
// the factory profile of the unit family, the named default that fits a
// database clip's codec, or the profile marked default for media files.

#include <QList>
#include <QString>

class CMySource;
class CProfileManager;

namespace tavreltransfer {

// Gives every source of `sources` from index `first` on the profile that
// suits its kind and the database type `dbType`; sources without an input
// keep theirs. Database clips keep their category; the others take the
// category of the profile chosen.
void assignDefaultProfiles(const QList<CMySource *> &sources, int first, const QString &dbType,
    CProfileManager &profiles);

} // namespace tavreltransfer
