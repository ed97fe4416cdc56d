#pragma once

// What the two halves of source probing share: the local branch (media
// files, pictures, picture folders) is entered from the probe's dispatch,
// and both end by making the list-size thumbnail the same way.

#include <QImage>
#include <QString>
#include <memory>

class CMyInputSource;
struct SourceStream;
class VlmQtClient;

namespace probe_detail {

// The local branch. A QuickTime reader it makes is handed back in `movie`
// so that the caller releases it on success and failure alike.
bool probeLocal(CMyInputSource &in, QString &path, bool noThumbnail, QString &errorText,
    const QString &destinationCodec, std::unique_ptr<VlmQtClient> &movie);

// A stream record with both codec flags set and nothing selected.
SourceStream streamRecord(const QString &type, int codec, int index);

// The big thumbnail becomes the input's picture, with its list-size copy
// and a picture-library copy.
void finishThumbnails(CMyInputSource &in, const QImage &big);

} // namespace probe_detail
