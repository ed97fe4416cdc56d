#pragma once

// The two steps of the conversion worker's QuickTime movie exports ("Mov
// file", "Uncompressed mov file") that stand apart from the import: where
// the movie goes, and the "Audio_dub_for_export" task that brings the
// source clip's sound into a "Mov file" export afterwards.

#include <QString>

class CFullTask;

namespace movexport
{

// The movie path a task gives as its destination title: its folder, and the
// title the import uses (the file name less its last suffix). False, with an
// "Error: " text, unless the path is absolute, its folder exists and its
// file name is one plain name with a title.
bool splitMoviePath(const QString &path, QString &folder, QString &title, QString &error);

// The file name of the description of the movie exported as `title`:
// named after the movie, so that exports into one folder keep theirs apart.
QString movieDescriptionName(const QString &title);

// Writes the "Audio_dub_for_export" task for the movie the entry exported
// into `folder` (its description, named after the entry's title): the
// sound of the source clip (input 0 of the entry's first step) dubbed onto
// it. True, with the written task file in `taskFile`; false with the
// "Error: " text to report.
bool writeAudioDubTask(const CFullTask &entry, const QString &folder, QString &error, QString *taskFile = nullptr);

} // namespace movexport
