#pragma once

// SHA-1 of a whole file with progress lines in a task report.

#include <QString>

class CReport;

constexpr int kSha1DigestSize = 20;

// `path` is the 8-bit form of the path (QFile::encodeName). On success 0 and
// the 20-byte digest; on failure -1 with `error` set (the digest untouched).
// `report` may be null for a call without progress.
int hash_file(const char *path, unsigned char *digest, QString &error, CReport *report);
