#pragma once

#include <QString>

// Removes folder trees and empties folders. Never follows a symbolic link
// (a link is removed itself) and removes hidden entries too.
class CDelete {
public:
    CDelete() = default;
    virtual ~CDelete() = default;

    // True when the folder and everything in it were removed.
    bool removeTree(const QString &folder);
    // 0 on success or when nothing exists at the path, -2 on failure.
    int removePath(const QString &path);
    // Number of sub-folders, -1 when the path is no folder.
    int subFolderCount(const QString &folder);
    // 0 when emptied, -1 when the path is no folder, -2 when a sub-folder
    // could not be removed. The folder itself stays.
    int emptyFolder(const QString &folder);
};
