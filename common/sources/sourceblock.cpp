// The SOURCE element of a task file: one input of a job as the task writer
// writes it and the task reader rebuilds it. Video codec numbers are written
// in the numbering task files have always used.

#include "jobmodel.h"

#include "codecmap/codecmap.h"
#include "settings/utils.h"

#include <QDomElement>

namespace {

// Converts one job input to XML text and back. The writer appends tagged lines to a single string
// in a fixed order, and the input's type decides which blocks appear. The reader walks the child
// elements and dispatches on tag name alone, without checking that a tag suits the type, so fields
// whose tags are absent keep the values the object already had. Order matters in one place: TYPE
// triggers location parsing, so the elements written before it are read before it. Picture size,
// rate and pixel ratio sit inside each video stream's element but live in the clip's one media
// record.
class Lines
{
public:
    void open(const char *tag) { m_text += QLatin1Char('<') + QLatin1String(tag) + QLatin1String(">\n"); }
    void close(const char *tag) { m_text += QLatin1String("</") + QLatin1String(tag) + QLatin1String(">\n"); }
    // Inserts the value unescaped, so callers may pass only digits, flags or text that is already
    // escaped; a bare "<" or "&" would break the document.
    void raw(const char *tag, const QString &value)
    {
        m_text += QLatin1Char('<') + QLatin1String(tag) + QLatin1Char('>') + value + QLatin1String("</")
            + QLatin1String(tag) + QLatin1String(">\n");
    }
    // The escaped bytes are Latin-1 with character references for the rest.
    void text(const char *tag, const QString &value) { raw(tag, QString::fromLatin1(xmlEscape(value))); }
    // Takes the widest integer in use, so int and 64-bit fields share one path, and digits with a
    // possible minus sign need no escaping.
    void number(const char *tag, qint64 value) { raw(tag, QString::number(value)); }
    // Callers write this element only when the flag holds, so a missing element stands for false.
    void presence(const char *tag) { raw(tag, QStringLiteral("1")); }
    QString result() const { return m_text; }

private:
    QString m_text;
};

// Returns the value of the first child node only: <SIZE>12</SIZE> gives "12". An empty element has
// a null first child and gives an empty string, as does a container whose first child is another
// element.
QString blockValue(const QDomElement &e)
{
    return e.firstChild().nodeValue();
}

// Text that is empty or not a number gives 0, with no error reported.
qint64 number64(const QDomElement &e)
{
    return blockValue(e).toLongLong();
}

// Also gives 0 when the number does not fit an int: "3000000000" becomes 0 here but survives in
// number64.
int number32(const QDomElement &e)
{
    return blockValue(e).toInt();
}

} // namespace

// Leaves the input unchanged and returns the complete element as text. A tag added here needs a
// matching branch in readSourceXml, which skips names it does not know.
QString CMyInputSource::sourceXml() const
{
    const KrvMedia &m = clip.m_entry.m_media;
    const bool remote = type == QLatin1String("Remote");
    // The scheme is searched for anywhere in the path. It matters only together with the remote
    // type, where it separates ftp sources from the tcp ones tested below.
    const bool korvel = file.contains(QLatin1String("ftp://"));
    Lines x;
    x.open("SOURCE");
    x.text("FILE", file);
    x.text("BASEFILE", baseFile);
    x.text("LOCATION", location);
    x.text("TYPE", type);
    if (z4PostProcess)
        x.presence("Z4_POSTPROCESS");
    if (remote) {
        if (korvel)
            x.text("REMOTE_KRV_FILE", remoteKrvFile);
        x.text("REMOTE_IP", remoteIp);
        if (file.contains(QLatin1String("tcp:/"))) {
            // The id is a byte field that may fill all 8 places without a terminating zero, so the
            // length is bounded: "ABC" followed by zeros writes 3 characters, a full field writes
            // 8.
            const auto *p = reinterpret_cast<const char *>(m.id83);
            x.text("REMOTE_OID", QString::fromLatin1(p, qstrnlen(p, 8)));
            if (z4qDevice)
                x.presence("Z4Q_DEVICE");
        }
    } else {
        x.text("CREATED", created);
        x.text("LAST_MODIFIED", lastModified);
        x.number("SIZE", size);
        if (dcinemaCompatible)
            x.presence("DCINEMA_COMPATIBLE");
        // Only the exact value 1 is written; any other value leaves the element out.
        if (m.dual3d == 1)
            x.presence("DUAL");
    }
    if (type == QLatin1String("Database"))
        x.text("DATABASE_LOCATION", clip.m_entry.m_folder);
    if (type == QLatin1String("Picture folder")) {
        const PictureSequence &ps = pictureSequence;
        x.open("IMAGE_SEQUENCE_OPTION");
        x.text("FIRST_PICTURE_FILENAME", ps.firstPictureFileName);
        x.number("FIRST_PICTURE_NUMBER", ps.firstPictureNumber);
        x.number("FIRST_PICTURE_POS_DIGIT", ps.firstPicturePosDigit);
        x.text("LAST_PICTURE_FILENAME", ps.lastPictureFileName);
        x.number("LAST_PICTURE_NUMBER", ps.lastPictureNumber);
        x.number("PICTURE_NB_DIGIT", ps.pictureNbDigit);
        x.number("PICTURE_COUNT", ps.pictureCount);
        x.close("IMAGE_SEQUENCE_OPTION");
    }
    // Both ends must be non-negative for the block to appear: 0 and 0 is written, while -1 at
    // either end drops all four values.
    if (trim.trimIn >= 0 && trim.trimOut >= 0) {
        x.open("TRIM");
        x.number("IN", trim.trimIn);
        x.text("STR_IN", trim.strIn);
        x.number("OUT", trim.trimOut);
        x.text("STR_OUT", trim.strOut);
        x.close("TRIM");
    }
    // Comparison is exact, so the type spelled with a trailing space has to be listed separately.
    // Remote inputs reached by tcp still get the geometry blocks.
    const bool noScale = (remote && korvel) || type == QLatin1String("Database") || type == QLatin1String("Database ");
    if (!noScale) {
        x.open("SCALE");
        x.number("WIDTH", scaleWidth);
        x.number("HEIGHT", scaleHeight);
        x.close("SCALE");
        // Only the left and top amounts are stored; the job check sets right equal to left and
        // bottom equal to top, for padding as well.
        x.open("CROP");
        x.number("LEFT", cropLeft);
        x.number("TOP", cropTop);
        x.close("CROP");
        x.open("PAD");
        x.number("LEFT", padLeft);
        x.number("TOP", padTop);
        x.close("PAD");
    }
    if (!streams.isEmpty()) {
        x.open("STREAMLIST");
        for (const SourceStream &s : streams) {
            x.open("STREAM");
            x.number("INDEX", s.index);
            // Written for both states, unlike the presence flags, so the reader sets the selection
            // explicitly either way.
            x.raw("SELECTED", s.selected ? QStringLiteral("1") : QStringLiteral("0"));
            x.text("TYPE", s.type);
            if (s.type == QLatin1String("Video")) {
                // Must stay the counterpart of the fromStored call in the reader, since the stored
                // number and the in-memory AVCodecID are different numberings.
                x.number("VIDEO_CODEC_ID", tavrel::codecmap::toStored(AVCodecID(s.videoCodecId)));
                // These come from the clip's media record, not from the stream, so two video
                // streams would carry identical values.
                x.number("WIDTH", m.video_width);
                x.number("HEIGHT", m.video_height);
                x.number("FRAME_RATE", m.frame_rate_num);
                x.number("FRAME_RATE_BASE", m.frame_rate_den);
                x.number("INTERLACED", interlaced);
                x.number("PIXEL_RATIO_NUM", m.pixel_aspect_ratio_num);
                x.number("PIXEL_RATIO_DEN", m.pixel_aspect_ratio_den);
                if (type == QLatin1String("Plugin")) {
                    x.number("FRAME_SPECIFIC_FORMAT", s.frameSpecificFormat);
                    x.number("REMOTE_QUICKTIME_FRAME_COUNT", s.remoteQuickTimeFrameCount);
                }
            } else if (s.type == QLatin1String("Audio")) {
                x.number("AUDIO_CHANNEL", s.audioChannels);
            }
            x.text("DESC", s.desc);
            x.close("STREAM");
        }
        x.close("STREAMLIST");
    }
    x.close("SOURCE");
    return x.result();
}

bool CMyInputSource::readSourceXml(const QDomElement &source)
{
    // Turns false only when the database folder fails to load; reading goes on regardless, so the
    // remaining fields are still filled.
    bool loaded = true;
    KrvMedia &m = clip.m_entry.m_media;
    // Stepping by element skips comments and stray text. If a simple tag occurs twice, the later
    // one wins.
    for (QDomElement e = source.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString tag = e.tagName();
        const QString v = blockValue(e);
        if (tag == QLatin1String("FILE")) {
            file = v;
        } else if (tag == QLatin1String("BASEFILE")) {
            baseFile = v;
        } else if (tag == QLatin1String("LOCATION")) {
            location = v;
        } else if (tag == QLatin1String("CREATED")) {
            created = v;
        } else if (tag == QLatin1String("LAST_MODIFIED")) {
            lastModified = v;
        } else if (tag == QLatin1String("REMOTE_KRV_FILE")) {
            remoteKrvFile = v;
        } else if (tag == QLatin1String("REMOTE_IP")) {
            remoteIp = v;
        } else if (tag == QLatin1String("TYPE")) {
            type = v;
            // Parsing runs at once, with FILE, BASEFILE and LOCATION already in place because the
            // writer puts them ahead of TYPE. The REMOTE_ elements follow, so their values have
            // the last word. The title, id and error outputs are discarded.
            if (type == QLatin1String("Remote")) {
                QString title, id, error;
                parseLocation(nullptr, title, id, error);
            }
        } else if (tag == QLatin1String("Z4_POSTPROCESS")) {
            // The element's presence alone sets the flag; its content is not looked at.
            z4PostProcess = true;
        } else if (tag == QLatin1String("SIZE")) {
            size = number64(e);
        } else if (tag == QLatin1String("DCINEMA_COMPATIBLE")) {
            dcinemaCompatible = v == QLatin1String("1");
        } else if (tag == QLatin1String("DUAL")) {
            m.dual3d = number32(e);
        } else if (tag == QLatin1String("REMOTE_OID")) {
            // Cutting to 8 characters before the Latin-1 conversion, which yields at most one byte
            // per character, limits the copy to 8 bytes.
            const QByteArray bytes = v.left(8).toLatin1();
            // Clearing first keeps bytes of a longer previous id from remaining behind a shorter
            // one.
            std::fill(std::begin(m.id83), std::end(m.id83), quint8(0));
            std::copy(bytes.begin(), bytes.end(), m.id83);
        } else if (tag == QLatin1String("Z4Q_DEVICE")) {
            z4qDevice = v == QLatin1String("1");
        } else if (tag == QLatin1String("DATABASE_LOCATION")) {
            if (!clip.loadFolder(4, v))
                loaded = false;
        } else if (tag == QLatin1String("IMAGE_SEQUENCE_OPTION")) {
            PictureSequence &ps = pictureSequence;
            for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
                const QString t = c.tagName();
                if (t == QLatin1String("FIRST_PICTURE_FILENAME"))
                    ps.firstPictureFileName = blockValue(c);
                else if (t == QLatin1String("FIRST_PICTURE_NUMBER"))
                    ps.firstPictureNumber = number64(c);
                else if (t == QLatin1String("FIRST_PICTURE_POS_DIGIT"))
                    ps.firstPicturePosDigit = number64(c);
                else if (t == QLatin1String("LAST_PICTURE_FILENAME"))
                    ps.lastPictureFileName = blockValue(c);
                else if (t == QLatin1String("LAST_PICTURE_NUMBER"))
                    ps.lastPictureNumber = number64(c);
                else if (t == QLatin1String("PICTURE_NB_DIGIT"))
                    ps.pictureNbDigit = number64(c);
                else if (t == QLatin1String("PICTURE_COUNT"))
                    ps.pictureCount = number64(c);
            }
        } else if (tag == QLatin1String("TRIM")) {
            for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
                const QString t = c.tagName();
                if (t == QLatin1String("IN"))
                    trim.trimIn = number64(c);
                else if (t == QLatin1String("STR_IN"))
                    trim.strIn = blockValue(c);
                else if (t == QLatin1String("OUT"))
                    trim.trimOut = number64(c);
                else if (t == QLatin1String("STR_OUT"))
                    trim.strOut = blockValue(c);
            }
        } else if (tag == QLatin1String("SCALE") || tag == QLatin1String("CROP") || tag == QLatin1String("PAD")) {
            const bool scale = tag == QLatin1String("SCALE");
            // Picks the pair of fields to fill, so one loop serves all three elements: PAD selects
            // padLeft and padTop, matched with the child names LEFT and TOP.
            int *first = scale ? &scaleWidth : tag == QLatin1String("CROP") ? &cropLeft : &padLeft;
            int *second = scale ? &scaleHeight : tag == QLatin1String("CROP") ? &cropTop : &padTop;
            const QLatin1String a = scale ? QLatin1String("WIDTH") : QLatin1String("LEFT");
            const QLatin1String b = scale ? QLatin1String("HEIGHT") : QLatin1String("TOP");
            for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
                if (c.tagName() == a)
                    *first = int(number64(c));
                else if (c.tagName() == b)
                    *second = int(number64(c));
            }
        } else if (tag == QLatin1String("STREAMLIST")) {
            // Streams are added to the list without clearing it, so the input should start with an
            // empty list.
            for (QDomElement se = e.firstChildElement(QStringLiteral("STREAM")); !se.isNull();
                 se = se.nextSiblingElement(QStringLiteral("STREAM"))) {
                // A fresh record per STREAM means a missing tag leaves the default rather than the
                // previous stream's value.
                SourceStream s;
                for (QDomElement c = se.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
                    const QString t = c.tagName();
                    // WIDTH through INTERLACED go to the shared media record or the input, so the
                    // last stream that has them decides. EXTENDED_BITS_PER_PIXEL is accepted
                    // though the writer does not produce it: 1 gives frameSpecificFormat 1,
                    // anything else 0, and it shares that field with FRAME_SPECIFIC_FORMAT, the
                    // later tag winning.
                    if (t == QLatin1String("INDEX"))
                        s.index = number32(c);
                    else if (t == QLatin1String("SELECTED"))
                        s.selected = blockValue(c) == QLatin1String("1");
                    else if (t == QLatin1String("TYPE"))
                        s.type = blockValue(c);
                    else if (t == QLatin1String("DESC"))
                        s.desc = blockValue(c);
                    else if (t == QLatin1String("VIDEO_CODEC_ID"))
                        s.videoCodecId = int(tavrel::codecmap::fromStored(number32(c)));
                    else if (t == QLatin1String("AUDIO_CHANNEL"))
                        s.audioChannels = number32(c);
                    else if (t == QLatin1String("FRAME_SPECIFIC_FORMAT"))
                        s.frameSpecificFormat = number32(c);
                    else if (t == QLatin1String("EXTENDED_BITS_PER_PIXEL"))
                        s.frameSpecificFormat = number32(c) == 1 ? 1 : 0;
                    else if (t == QLatin1String("REMOTE_QUICKTIME_FRAME_COUNT"))
                        s.remoteQuickTimeFrameCount = number64(c);
                    else if (t == QLatin1String("WIDTH"))
                        m.video_width = number32(c);
                    else if (t == QLatin1String("HEIGHT"))
                        m.video_height = number32(c);
                    else if (t == QLatin1String("FRAME_RATE"))
                        m.frame_rate_num = number32(c);
                    else if (t == QLatin1String("FRAME_RATE_BASE"))
                        m.frame_rate_den = number32(c);
                    else if (t == QLatin1String("PIXEL_RATIO_NUM"))
                        m.pixel_aspect_ratio_num = number32(c);
                    else if (t == QLatin1String("PIXEL_RATIO_DEN"))
                        m.pixel_aspect_ratio_den = number32(c);
                    else if (t == QLatin1String("INTERLACED"))
                        interlaced = number32(c);
                }
                // List position follows document order; INDEX is kept as data and does not sort
                // the streams.
                streams.append(s);
            }
        }
    }
    // False therefore means a partly usable input, not an untouched one.
    return loaded;
}
