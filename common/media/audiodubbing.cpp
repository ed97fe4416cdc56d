/*
 * Keeps the track list of an audio dubbing job as rows of two slots, and fills it from clip
 * records, media files, silence entries or stored task XML. Clip and file tracks go through
 * RowFiller, which opens new rows at the end, while single tracks and silence can use a slot left
 * open in the last row. Tracks are addressed by row and side, and the move methods update both so
 * that a caller can follow the track. taskXml writes the used slots and readTaskXml rebuilds rows
 * from them. Clip descriptions come through one replaceable reader shared by all objects.
 */
#include "audiodubbing.h"

#include "clipdb/cdb.h"
#include "ffwrappers.h"
#include "s302m.h"
#include "settings/timecode.h"
#include "settings/utils.h"

#include <QDomElement>
#include <QFileInfo>
#include <QUuid>
#include <climits>
#include <utility>
#include <vector>

namespace {

// The clip records of the clip database read the description.
bool readClipDescription(const QString &dbcPath, AudioDubClipInfo *info)
{
    myCDB clip;
    if (!clip.loadContentDbc(dbcPath, clip.m_entry.m_media))
        return false;
    *info = dubClipInfo(clip.m_entry.m_media);
    return true;
}

// The static is built at the first call, and returning a reference lets setClipReader replace it
// in place.
AudioDubClipReader &clipReader()
{
    static AudioDubClipReader reader = readClipDescription;
    return reader;
}

// A clip description may claim any number of tracks.
constexpr int kMaxClipTracks = 256;
constexpr int kWmaProTag = 0x162;
constexpr int kWmaLosslessTag = 0x163;
constexpr int kDecodeBufferBytes = 192000;

QString newFileId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// The table's last entry counts as out of range, so its index gives 0 just as a negative one does.
int standardFps(int index)
{
    return index >= 0 && index < kVideoStandardCount - 1 ? videoStandards[index].fps : 0;
}

// 29.97 and 59.94 frames per second count in drop-frame form.
bool standardIsDropRate(int index)
{
    if (index < 0 || index >= kVideoStandardCount - 1)
        return false;
    // The numerator matters as well: 24000/1001 has the same denominator but gives false.
    const VideoStandard &s = videoStandards[index];
    return s.rateDen == 1001 && (s.rateNum == 30000 || s.rateNum == 60000);
}

// A stored frame count plus the frame it ends on, within int range.
int plusOne(qint64 frames)
{
    // A last frame of 99 means 100 frames. The limit is tested before adding, so the sum fits an
    // int.
    return frames < 0 ? 0 : (frames >= INT_MAX ? INT_MAX : static_cast<int>(frames + 1));
}

// An audio count of 0 stays 0, where plusOne would turn it into 1.
int clipFrameCount(qint64 frames) { return frames == 0 ? 0 : plusOne(frames); }

// Tracks of one call go into new rows appended at the end, two to a row.
class RowFiller {
public:
    // Complete rows reach the list at once, while a half-filled one waits in `m_pending` until
    // finish. Five tracks give two full rows and a third with only its first slot used.
    explicit RowFiller(QVector<AudioDubTrackPair> &pairs) : m_pairs(pairs) {}
    void add(AudioDubTrack track)
    {
        // A tree item belongs to one place in the list, so a copied track must not bring one
        // along.
        track.treeItem = nullptr;
        m_pending.track[m_side] = std::move(track);
        if (++m_side == 2) {
            m_pairs.append(m_pending);
            m_pending = AudioDubTrackPair();
            m_side = 0;
        }
    }
    // The tracks added since the last complete row, dropped on refusal.
    void drop()
    {
        m_pending = AudioDubTrackPair();
        m_side = 0;
    }
    void finish()
    {
        if (m_side == 1)
            m_pairs.append(m_pending);
        // Resetting after the append keeps a second call from adding the same row again.
        drop();
    }

private:
    QVector<AudioDubTrackPair> &m_pairs;
    AudioDubTrackPair m_pending;
    int m_side = 0;
};

// Closes the input on every way out of the function that holds it.
struct FormatContext {
    AVFormatContext *ctx = nullptr;
    ~FormatContext()
    {
        if (ctx)
            avformat_close_input(&ctx);
    }
};

// Feeds packets of one 302M stream through our parser and decodes the first
// frame; the decoder's Dolby E answer, or an error text.
int probeDolbyE(AVFormatContext *fmt, int stream, QString *error)
{
    // `error` has to be empty on entry, because the return value is chosen by testing it at the
    // end.
    S302mParser parser;
    s302mParserInit(&parser);
    S302mCodecState state;
    s302mDecodeInit(&state);
    std::vector<uint8_t> out(kDecodeBufferBytes);
    AVPacket *pkt = av_packet_alloc();
    if (!pkt) {
        *error = QStringLiteral("Error: Failed to analize audio file.");
        return -1;
    }
    int result = S302M_DOLBYE_UNKNOWN;
    bool decoded = false;
    // The parser may use up a packet without completing a frame, so packets are read until it
    // hands one out. Running out of them first is an error.
    while (!decoded) {
        if (av_read_frame(fmt, pkt) < 0) {
            *error = QStringLiteral("Error: Failed to analize audio file.");
            break;
        }
        if (pkt->stream_index == stream) {
            int off = 0;
            while (off < pkt->size && !decoded) {
                const uint8_t *frame = nullptr;
                int frameSize = 0;
                const int used = s302mParse(&parser, &state, &frame, &frameSize, pkt->data + off,
                                            pkt->size - off, pkt->pts, pkt->dts);
                // Without progress the loop would offer the same bytes forever, so the rest of the
                // packet is given up.
                if (used <= 0)
                    break;
                off += used;
                if (!frame)
                    continue;
                // Set before the decode, so one frame is tried and no more, whether it succeeds or
                // not.
                decoded = true;
                // Goes in as the room in `out` and comes back as the bytes produced; 0 or less
                // counts as a failed decode.
                int bytes = static_cast<int>(out.size());
                s302mDecode(&state, out.data(), &bytes, frame, frameSize);
                if (bytes <= 0)
                    *error = QStringLiteral("Error ! Failed to decode audio frame.");
                else
                    result = state.dolbyE;
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return error->isEmpty() ? result : S302M_DOLBYE_UNKNOWN;
}

} // namespace

CAudioDubbing::CAudioDubbing() { clear(); }

CAudioDubbing::~CAudioDubbing() = default;

void CAudioDubbing::clear()
{
    addEndSilence = 0;
    audioOffset = 0;
    defaultDurationText.clear();
    pairs.clear();
}

void CAudioDubbing::initTrack(AudioDubTrack &track)
{
    // The tree item is carried over the reset, so an emptied slot stays tied to its entry in the
    // tree.
    QTreeWidgetItem *item = track.treeItem;
    track = AudioDubTrack();
    track.treeItem = item;
}

AudioDubTrack *CAudioDubbing::slot(int row, int side)
{
    if (row < 0 || row >= pairs.size() || side < 0 || side > 1)
        return nullptr;
    // Points into `pairs` and is good only until the list changes size, so rows have to be
    // appended before asking for a slot.
    return &pairs[row].track[side];
}

void CAudioDubbing::initTrackPair(int row)
{
    clearPair(row);
}

void CAudioDubbing::clearTrack(int row, int side)
{
    if (AudioDubTrack *t = slot(row, side))
        initTrack(*t);
}

void CAudioDubbing::clearPair(int row)
{
    clearTrack(row, 0);
    clearTrack(row, 1);
}

int CAudioDubbing::trackCount() const
{
    int count = 0;
    // Uses the same test as taskXml, so NB_TRACK agrees with the number of TRACK elements written.
    for (const AudioDubTrackPair &p : pairs)
        count += int(p.track[0].used) + int(p.track[1].used);
    return count;
}

bool CAudioDubbing::hasAc3Track() const
{
    for (const AudioDubTrackPair &p : pairs) {
        for (const AudioDubTrack &t : p.track) {
            if (t.used && t.type == AUDIO_DUB_AC3)
                return true;
        }
    }
    return false;
}

bool CAudioDubbing::hasDolbyETrack() const
{
    for (const AudioDubTrackPair &p : pairs) {
        for (const AudioDubTrack &t : p.track) {
            if (t.used && t.type == AUDIO_DUB_DOLBY_E)
                return true;
        }
    }
    return false;
}

// Goes row by row, first slot before second. `row` and `side` keep their values when nothing
// matches.
bool CAudioDubbing::findFirstNonAc3Track(int &row, int &side) const
{
    for (int r = 0; r < pairs.size(); ++r) {
        for (int s = 0; s < 2; ++s) {
            const AudioDubTrack &t = pairs[r].track[s];
            if (t.used && t.type != AUDIO_DUB_AC3) {
                row = r;
                side = s;
                return true;
            }
        }
    }
    return false;
}

void CAudioDubbing::findTreeItem(const QTreeWidgetItem *item, int &row, int &side) const
{
    row = -1;
    side = -1;
    // Tracks added through RowFiller hold a null tree item, so a null search would match the first
    // of them.
    if (!item)
        return;
    for (int r = 0; r < pairs.size(); ++r) {
        // A match on the row's own item leaves `side` at -1, the form in which the move methods
        // take a whole row.
        if (pairs[r].treeItem == item) {
            row = r;
            return;
        }
        for (int s = 0; s < 2; ++s) {
            if (pairs[r].track[s].treeItem == item) {
                row = r;
                side = s;
                return;
            }
        }
    }
}

// Looks at the last row only, so a gap further up is not filled. When `row` equals the returned
// row count, that row does not exist yet and the caller has to append it.
int CAudioDubbing::nextFreeSlot(int &row, int &side) const
{
    const int count = static_cast<int>(pairs.size());
    if (count == 0) {
        row = 0;
        side = 0;
    } else if (!pairs.last().track[0].used) {
        row = count - 1;
        side = 0;
    } else if (!pairs.last().track[1].used) {
        row = count - 1;
        side = 1;
    } else {
        row = count;
        side = 0;
    }
    return count;
}

void CAudioDubbing::addTrack(const AudioDubTrack &track)
{
    int row = 0, side = 0;
    if (nextFreeSlot(row, side) == row)
        pairs.append(AudioDubTrackPair());
    pairs[row].track[side] = track;
}

void CAudioDubbing::addSilenceTrack(int row, int side)
{
    if (row == -1 || side == -1)
        nextFreeSlot(row, side);
    // Also covers a caller who names the place right after the last row. A row further out finds
    // no slot below and changes nothing.
    if (row == pairs.size())
        pairs.append(AudioDubTrackPair());
    AudioDubTrack *t = slot(row, side);
    if (!t)
        return;
    initTrack(*t);
    t->used = true;
    t->type = AUDIO_DUB_SILENCE;
    // takeClipVideo sets these defaults, so after a clip was taken a silence track is as long as
    // its picture.
    t->durationText = defaultDurationText;
    t->durationFrames = defaultDurationFrames;
    t->name = QStringLiteral("Silence");
}

bool CAudioDubbing::addClipAudio(const QString &audioPath, const AudioDubClipInfo &clip)
{
    const bool drop = standardIsDropRate(clip.standard);
    const int frames = clipFrameCount(clip.audioFrames);
    const QString text = framesToTimecode(frames, standardFps(clip.standard), drop);
    // One id serves all tracks of the call, as they share a file and differ only in `trackPos`.
    const QString id = newFileId();
    RowFiller rows(pairs);
    // A negative count adds no track and 300 stops at 256; the call succeeds either way.
    for (int i = 0; i < qBound(0, clip.tracks, kMaxClipTracks); ++i) {
        AudioDubTrack t;
        t.used = true;
        t.type = clip.audioType;
        t.trackPos = i;
        t.file = audioPath;
        t.name = clip.audioFile;
        t.durationFrames = frames;
        t.durationText = text;
        t.fileId = id;
        rows.add(t);
    }
    rows.finish();
    return true;
}

bool CAudioDubbing::addTracksFromFile(const QString &path)
{
    // addFileStreams takes text found here after its Dolby E probe as a failure, so an old message
    // must be gone first.
    lastError.clear();
    const QFileInfo info(path);
    if (!info.exists()) {
        lastError = QStringLiteral("Error: Cannot find source file ") + path;
        return false;
    }
    sourceName = info.baseName();
    const QString folder = info.absolutePath() + QLatin1Char('/');

    const bool isDbc = path.endsWith(QLatin1String(".dbc"), Qt::CaseInsensitive);
    const bool isAif = path.endsWith(QLatin1String(".aif"), Qt::CaseInsensitive);
    if (isDbc || isAif) {
        AudioDubClipInfo clip;
        // For an .aif the description is looked up in the content.dbc beside it, and the file is
        // refused if that cannot be read.
        const QString dbc = isDbc ? path : folder + QStringLiteral("content.dbc");
        if (!clipReader() || !clipReader()(dbc, &clip)) {
            lastError = QStringLiteral("Error: Cannot read db file");
            return false;
        }
        const QString audio = isDbc ? folder + clip.mediaName + QStringLiteral(".aif") : path;
        const QString index = folder + clip.mediaName + QStringLiteral(".aif.idx");
        // Clip audio needs both the sound file and its index. With one of them missing, the given
        // path is opened as ordinary media instead.
        if (QFileInfo::exists(audio) && QFileInfo::exists(index))
            return addClipAudio(audio, clip);
    }
    return addFileStreams(path);
}

bool CAudioDubbing::addFileStreams(const QString &path)
{
    FormatContext fmt;
    if (ffOpenInputFile(&fmt.ctx, path, nullptr, nullptr) < 0) {
        // Leaves the FormatContext destructor nothing to close after a failed open.
        fmt.ctx = nullptr;
        lastError = QStringLiteral("Error: Cannot open input file ") + path;
        return false;
    }
    if (ffFindStreamInfo(fmt.ctx) < 0) {
        lastError = QStringLiteral("Error: Cannot find stream information about ") + path;
        return false;
    }

    const QString fileName = QFileInfo(path).fileName();
    // AV_NOPTS_VALUE marks an unknown duration and must be caught before the division. A duration
    // of 90500000 gives 90 whole seconds, passed on as 2250 frames at 25 per second; the text is
    // then cut to eight characters, enough for HH:MM:SS.
    const qint64 seconds = fmt.ctx->duration == AV_NOPTS_VALUE ? 0 : fmt.ctx->duration / AV_TIME_BASE;
    const QString durationText = framesToTimecode(seconds * 25, 25, false).left(8);
    const QString id = newFileId();
    RowFiller rows(pairs);
    int decodeStream = -1;
    bool wmaPro = false;
    // Taken before any row is appended, so the Dolby E step retypes this call's rows and none from
    // before.
    const int firstNewRow = static_cast<int>(pairs.size());

    for (unsigned i = 0; i < fmt.ctx->nb_streams; ++i) {
        const AVCodecParameters *par = fmt.ctx->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        const bool ac3 = par->codec_id == AV_CODEC_ID_AC3;
        const int tag = static_cast<int>(par->codec_tag);
        const bool isWmaPro = tag == kWmaProTag || tag == kWmaLosslessTag;
        const int channels = qBound(0, par->ch_layout.nb_channels, kMaxClipTracks);
        // Each channel becomes a track of its own, AC-3 included: six channels give six tracks
        // with the same `stream` and `trackPos` 0 to 5.
        for (int c = 0; c < channels; ++c) {
            AudioDubTrack t;
            t.used = true;
            t.type = ac3 ? AUDIO_DUB_AC3 : AUDIO_DUB_AUDIO;
            t.trackPos = c;
            t.stream = static_cast<int>(i);
            t.file = path;
            t.name = fileName;
            t.durationFrames = -1;
            t.durationText = durationText;
            t.fileId = id;
            if (par->codec_id == AV_CODEC_ID_MP3) {
                lastError = QStringLiteral("Error: Unsupported audio format");
                rows.drop();
                return false;
            }
            if (!ac3 && !avcodec_find_decoder(par->codec_id) && !isWmaPro) {
                lastError = QStringLiteral("Error: Unknown/Unsupported audio format");
                rows.drop();
                return false;
            }
            rows.add(t);
        }
        wmaPro = wmaPro || isWmaPro;
        // Only the first audio stream that is not AC-3 gets a decoder trial, and none does if a
        // stream carries one of the two WMA tags.
        if (!ac3 && decodeStream < 0)
            decodeStream = static_cast<int>(i);
    }
    rows.finish();

    if (decodeStream >= 0 && !wmaPro) {
        const AVCodecParameters *par = fmt.ctx->streams[decodeStream]->codecpar;
        if (par->codec_id == AV_CODEC_ID_S302M) {
            // Our own decoder; it also tells Dolby E apart.
            const int dolbyE = probeDolbyE(fmt.ctx, decodeStream, &lastError);
            // The probe has moved the read position of `fmt`. No later step here reads packets, so
            // it is not rewound.
            if (!lastError.isEmpty())
                return false;
            if (dolbyE == S302M_DOLBYE_16BIT) {
                // Relies on rows.finish having run: an odd last track would otherwise not be in
                // `pairs` yet and would keep its plain type.
                for (int r = firstNewRow; r < pairs.size(); ++r) {
                    for (AudioDubTrack &t : pairs[r].track) {
                        if (t.used)
                            t.type = AUDIO_DUB_DOLBY_E;
                    }
                }
            } else if (dolbyE != S302M_DOLBYE_NONE) {
                lastError = QStringLiteral("Error: Only Dolby E 16 bits is currently supported.");
                return false;
            }
        } else {
            const AVCodec *codec = avcodec_find_decoder(par->codec_id);
            if (!codec) {
                lastError = QStringLiteral("Error: Failed to open audio decoder.");
                return false;
            }
            // A trial only: the context shows whether the codec opens with these parameters and is
            // freed at once, on success too. avcodec_free_context accepts a null context, so a
            // failed allocation needs no branch of its own.
            AVCodecContext *ctx = avcodec_alloc_context3(codec);
            const bool opened = ctx && avcodec_parameters_to_context(ctx, par) >= 0 &&
                                avcodec_open2(ctx, codec, nullptr) >= 0;
            avcodec_free_context(&ctx);
            if (!opened) {
                lastError = QStringLiteral("Error: 2.Failed to open audio decoder.");
                return false;
            }
        }
    }
    return !pairs.isEmpty();
}

namespace
{

// Four stream types go by the clip's own drop flag; for the others the frame rate of the standard
// decides.
bool clipCountsDropFrames(const AudioDubClipInfo &clip)
{
    const int streamType = clip.streamType;
    return (streamType == 8 || streamType == 9 || streamType == 10 || streamType == 13)
        ? clip.dropFrame
        : standardIsDropRate(clip.standard);
}

} // namespace

AudioDubClipInfo dubClipInfo(const KrvMedia &m)
{
    AudioDubClipInfo info;
    info.mediaName = m.title;
    info.standard = m.video_standard;
    info.videoFrames = m.video_frames;
    info.streamType = m.stream_type;
    info.dropFrame = m.timecode_drop != 0;
    // An empty name is the sign for "no audio" that addTracksFromClip tests, so a path without
    // frames is not passed on.
    info.audioFile = m.audio_frames > 0 ? m.audio_path : QString();
    info.tracks = m.audio_tracks;
    info.audioType = m.audio_type;
    info.audioFrames = m.audio_frames;
    return info;
}

void CAudioDubbing::takeClipVideo(const AudioDubClipInfo &clip, const QString &name)
{
    sourceName = name;
    // A stored 0 still gives one frame here, unlike audio counts, which go through clipFrameCount.
    defaultDurationFrames = plusOne(clip.videoFrames);
    defaultDurationText =
        framesToTimecode(defaultDurationFrames, standardFps(clip.standard), clipCountsDropFrames(clip));
}

bool CAudioDubbing::addTracksFromClip(const QString &path, const QString &name)
{
    if (path.size() <= 3 || !QFileInfo::exists(path))
        return false;
    sourceName = name;
    AudioDubClipInfo clip;
    if (!path.endsWith(QLatin1String(".dbc"), Qt::CaseInsensitive) || !clipReader() ||
        !clipReader()(path, &clip))
        return false;
    // Comes before the audio, so a clip without sound also succeeds and sets the length for
    // silence tracks.
    takeClipVideo(clip, name);
    const bool drop = clipCountsDropFrames(clip);
    const int fps = standardFps(clip.standard);
    if (!clip.audioFile.isEmpty()) {
        const int frames = clipFrameCount(clip.audioFrames);
        const QString text = framesToTimecode(frames, fps, drop);
        const QString file = QFileInfo(path).absolutePath() + QLatin1Char('/') + clip.audioFile;
        const QString id = newFileId();
        RowFiller rows(pairs);
        for (int i = 0; i < qBound(0, clip.tracks, kMaxClipTracks); ++i) {
            AudioDubTrack t;
            t.used = true;
            t.type = clip.audioType;
            t.trackPos = i;
            t.file = file;
            t.name = name;
            t.durationFrames = frames;
            t.durationText = text;
            t.fileId = id;
            rows.add(t);
        }
        rows.finish();
    }
    return true;
}

// Single tracks step through the slots as if they stood in one line: (2, 0) goes to (1, 1) and
// then to (1, 0). The swaps take the tree items with them. When the answer is false, `row` and
// `side` are unchanged.
bool CAudioDubbing::moveTrackUp(int &row, int &side)
{
    if (row < 0 || row >= pairs.size())
        return false;
    if (side == -1) {
        if (row == 0)
            return false;
        std::swap(pairs[row - 1], pairs[row]);
        --row;
        return true;
    }
    if (side == 1) {
        std::swap(pairs[row].track[0], pairs[row].track[1]);
        side = 0;
        return true;
    }
    if (side != 0 || row == 0)
        return false;
    std::swap(pairs[row].track[0], pairs[row - 1].track[1]);
    --row;
    side = 1;
    return true;
}

// The mirror of moveTrackUp: (1, 0) goes to (1, 1) and then to (2, 0). The second slot of the last
// row is the end; no row is added to move further.
bool CAudioDubbing::moveTrackDown(int &row, int &side)
{
    const int last = static_cast<int>(pairs.size()) - 1;
    if (row < 0 || row > last)
        return false;
    if (side == -1) {
        if (row >= last)
            return false;
        std::swap(pairs[row], pairs[row + 1]);
        ++row;
        return true;
    }
    if (side == 0) {
        std::swap(pairs[row].track[0], pairs[row].track[1]);
        side = 1;
        return true;
    }
    if (side != 1 || row >= last)
        return false;
    std::swap(pairs[row].track[1], pairs[row + 1].track[0]);
    ++row;
    side = 0;
    return true;
}

void CAudioDubbing::removeTrack(int row, int side)
{
    if (row < 0 || row >= pairs.size())
        return;
    AudioDubTrackPair &p = pairs[row];
    if (side == 1) {
        initTrack(p.track[1]);
    } else if (side == 0) {
        // The second track takes the first place, but the tree item stays with the slot and is put
        // back after the copy. The row itself remains, even with both slots empty.
        QTreeWidgetItem *item = p.track[0].treeItem;
        p.track[0] = p.track[1];
        p.track[0].treeItem = item;
        initTrack(p.track[1]);
    }
}

void CAudioDubbing::removePair(int row)
{
    if (row >= 0 && row < pairs.size())
        pairs.removeAt(row);
}

bool CAudioDubbing::removeNonAc3Tracks()
{
    if (!hasAc3Track())
        return false;
    bool removed = false;
    int row = 0, side = 0;
    // Removing at side 0 pulls the second track into its place, so the search starts over each
    // time: a row of two plain audio tracks is emptied by two removals at side 0. Each pass leaves
    // one used track fewer, which ends the loop.
    while (findFirstNonAc3Track(row, side)) {
        removeTrack(row, side);
        removed = true;
    }
    return removed;
}

QByteArray CAudioDubbing::taskXml() const
{
    if (pairs.isEmpty())
        return QByteArray();
    const auto line = [](const char *tag, const QByteArray &value) {
        return QByteArray("<") + tag + ">" + value + "</" + tag + ">\r\n";
    };
    const auto number = [](int v) { return QByteArray::number(v); };
    QByteArray out = "<AUDIO_DUB>\r\n";
    out += line("NB_TRACK", number(trackCount()));
    // Any value other than 1 is written as 0.
    out += line("ADD_END_SILENCE", number(addEndSilence == 1 ? 1 : 0));
    out += line("AUDIO_OFFSET", number(audioOffset));
    // Every used slot in slot order, so that no track is lost behind an
    // empty slot; the reader packs them two to a row.
    for (const AudioDubTrackPair &p : pairs) {
        // Gaps do not survive the round trip: rows [A, empty] and [B, C] are read back as [A, B]
        // and [C, empty].
        for (const AudioDubTrack &t : p.track) {
            if (!t.used)
                continue;
            out += "<TRACK>\r\n";
            out += line("AUDIO_TRACK_TYPE", number(t.type));
            // readTaskXml takes this word over as the file name, so silence has to be recognised
            // by its type and not by an empty file.
            out += line("AUDIO_FILE", t.type == AUDIO_DUB_SILENCE ? QByteArray("NA") : xmlEscape(t.file));
            out += line("AUDIO_FILE_ID", xmlEscape(t.fileId));
            out += line("AUDIO_TRACK_POS", number(t.trackPos));
            out += line("AUDIO_STREAM", number(t.stream));
            out += "</TRACK>\r\n";
        }
    }
    out += "</AUDIO_DUB>\r\n";
    return out;
}

void CAudioDubbing::readTaskXml(const QDomElement &audioDub)
{
    // Filled apart from this object and copied over at the end, so earlier tracks and settings do
    // not mix with the ones read. A missing element leaves the value of a new object.
    CAudioDubbing result;
    int index = 0;
    int total = 0;
    AudioDubTrackPair scratch;
    for (QDomElement e = audioDub.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString tag = e.tagName();
        if (tag == QLatin1String("NB_TRACK")) {
            total = e.text().toInt();
        } else if (tag == QLatin1String("ADD_END_SILENCE")) {
            result.addEndSilence = e.text().toInt();
        } else if (tag == QLatin1String("AUDIO_OFFSET")) {
            result.audioOffset = e.text().toInt();
        } else if (tag == QLatin1String("TRACK")) {
            // The running index picks the slot by its parity, and a row is appended once its
            // second slot has been read.
            const int side = index % 2;
            // Each row starts from the defaults: nothing of the row before
            // leaks into a silence track or an empty slot.
            if (side == 0)
                scratch = AudioDubTrackPair();
            AudioDubTrack &t = scratch.track[side];
            t.used = true;
            for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
                const QString name = c.tagName();
                if (name == QLatin1String("AUDIO_TRACK_TYPE"))
                    t.type = c.text().toInt();
                else if (name == QLatin1String("AUDIO_FILE"))
                    t.file = c.text();
                else if (name == QLatin1String("AUDIO_FILE_ID"))
                    t.fileId = c.text();
                else if (name == QLatin1String("AUDIO_TRACK_POS"))
                    t.trackPos = c.text().toInt();
                else if (name == QLatin1String("AUDIO_STREAM"))
                    t.stream = c.text().toInt();
            }
            // Each row once, whatever the stored total says.
            if (side == 1)
                result.pairs.append(scratch);
            ++index;
        }
    }
    // An odd number of tracks leaves a row waiting: three tracks give one full row and one whose
    // second slot keeps its defaults.
    if (index % 2 == 1)
        result.pairs.append(scratch);
    (void)total;
    pairs = result.pairs;
    // The XML carries no default length or source name, so these go back to the values of a new
    // object.
    defaultDurationText = result.defaultDurationText;
    sourceName = result.sourceName;
    defaultDurationFrames = result.defaultDurationFrames;
    lastError = result.lastError;
    addEndSilence = result.addEndSilence;
    audioOffset = result.audioOffset;
}

void CAudioDubbing::setClipReader(AudioDubClipReader reader)
{
    // An empty function brings back the built-in reader. The change reaches every CAudioDubbing
    // object, not just the one it was called through.
    clipReader() = reader ? std::move(reader) : AudioDubClipReader(readClipDescription);
}

// The first audio stream alone decides. A file that cannot be opened or analysed, or that has no
// audio, also gives true, so true does not show that the file is usable.
bool isNotWmaProFile(const QString &path)
{
    FormatContext fmt;
    if (ffOpenInputFile(&fmt.ctx, path, nullptr, nullptr) < 0) {
        fmt.ctx = nullptr;
        return true;
    }
    if (ffFindStreamInfo(fmt.ctx) < 0)
        return true;
    for (unsigned i = 0; i < fmt.ctx->nb_streams; ++i) {
        const AVCodecParameters *par = fmt.ctx->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO)
            return !(par->codec_tag == kWmaProTag || par->codec_tag == kWmaLosslessTag);
    }
    return true;
}
