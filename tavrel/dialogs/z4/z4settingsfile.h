#pragma once

// The settings pages of a Z4 unit as records, and the settings file that
// keeps all of them on disk (root "VELMORA_Z4_SETTINGS"). Writing and reading
// work on bytes and records only, so the settings dialog and the fuzz target
// share one reader.

#include <QByteArray>
#include <QtGlobal>

#include <array>

namespace z4 {

// Pages 0 to 10; there is no page 7, but its record exists.
constexpr int kPageCount = 11;
// Byte 0 holds the page number, settings begin at byte 1.
constexpr int kRecordSize = 15;

using PageRecord = std::array<quint8, kRecordSize>;
using PageRecords = std::array<PageRecord, kPageCount>;
using PageFlags = std::array<bool, kPageCount>;

bool isSettingsPage(int page);
// Record size of a page (settings bytes + 1); 0 for 7 and numbers outside 0-10.
int pageSize(int page);
// Records of zeros with each page number in byte 0.
PageRecords blankRecords();

// The whole file: declaration, root, one PAGE per page, trailer comment;
// CR LF line ends.
QByteArray settingsFileBytes(const PageRecords &records);

enum class LoadResult {
    Ok,
    CannotOpen,    // empty, or not well-formed XML
    InvalidFormat, // wrong root, misplaced ID, bad page number or BYTE
};

// Reads a whole file into `records`, which keep their values for pages and
// bytes the file does not name. Nothing is changed unless the whole file is
// valid. `inFile` (may be null) gets the pages the file holds.
LoadResult parseSettingsFile(const QByteArray &bytes, PageRecords *records, PageFlags *inFile);

} // namespace z4
