#pragma once

// The state one database clip add carries from its checks through its
// passes: the source, the working description and record, and each pass's
// names, folders, new UUIDs and file plan.

#include "copythread.h"

#include "clipdb/cdb.h"
#include "clipdb/krvmedia.h"

#include <QString>

class CTask;

struct DbClipJob {
    CTask *step = nullptr;
    bool split = false;
    int passes = 1;
    QString dbFolder;
    QString sourceDbc;
    QString sourceFolder;
    QString videoPath;
    bool sourceIsAvc = false;
    bool audioSelected = true;
    myCDB cdb;
    KrvMedia media;
    // The record as read from the source, before a split changes it.
    KrvMedia sourceMedia;
    QString title[2];
    QString uuidText[2];
    QString clipFolder[2];
    QString tempFolder[2];
    KrvUuid videoUuid[2];
    KrvUuid audioUuid[2];
    CCopyThread::ClipFilePlan plan[2];
    // Why a pass failed; written only after the passes' folders are gone,
    // since a full disk would swallow it.
    QString failure;
};
