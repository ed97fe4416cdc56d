/*
 * Turns PCM blocks or decoded frames into a headerless file of big-endian 16-bit samples at 48000
 * Hz, an index that divides it into video frames, and a descriptor naming both. The base writer
 * holds the file handles, the write buffer and the first failure; the derived one converts,
 * indexes and describes. SetFormat and SetOutputPath come before Init, which opens the files.
 * Write or WriteDecoded then passes blocks on, through the resampler when the source rate differs,
 * and indexBytes counts the output into frames. Close must follow: it drains what is still held,
 * while the destructors only release resources.
 */
#include "wavwriter.h"

#include <clipdb/krvfile.h>
#include <clipdb/krvmedia.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define TV_MODULE "WavWriter"

namespace
{

// The sample counts in samplesPerFrame are worked out for this rate (48000 / 25 = 1920), so the
// two have to change together.
constexpr int kOutputRate = 48000;
constexpr size_t kAudioChunk = 1 << 20;
constexpr size_t kEntryRun = 1024;

// A frame rate as an exact fraction and as a rounded whole number: 29.97 is 30000 / 1001 and 30.
struct RateRow {
    const char *text;
    uint16_t rate;
    uint16_t scale;
    int fps;
};

const RateRow kRates[] = {
    { "24.00", 24, 1, 24 },
    { "23.98", 24000, 1001, 24 },
    { "23.97", 24000, 1001, 24 },
    { "25.00", 25, 1, 25 },
    { "30.00", 30, 1, 30 },
    { "29.97", 30000, 1001, 30 },
    { "60.00", 60, 1, 60 },
    { "50.00", 50, 1, 50 },
    { "59.94", 60000, 1001, 60 },
};

// 16-bit samples from little- to big-endian, in place.
void swapPairs(uint8_t *p, size_t bytes)
{
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint16_t v;
        std::memcpy(&v, p + i, 2);
        v = static_cast<uint16_t>(v << 8 | v >> 8);
        std::memcpy(p + i, &v, 2);
    }
}

// A single write may take only part of the data, so the loop goes on from where it stopped. A
// result of 0 counts as failure, since retrying it could loop forever.
bool writeFully(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A backslash counts as a separator only when the path has no slash at all.
std::string fileNameOf(const std::string &path)
{
    size_t p = path.rfind('/');
    if (p == std::string::npos)
        p = path.rfind('\\');
    return p == std::string::npos ? path : path.substr(p + 1);
}

QString local(const std::string &s)
{
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

// Audio samples per channel that belong to video frame `n`. Where 48000 Hz does not divide evenly,
// the counts vary in a short cycle whose sum is exact, so sound and picture never drift apart. 0
// means either an unknown rate or, for "Korvel" at the 50 and 60 rates, a frame without audio of
// its own.
int samplesPerFrame(const std::string &dbType, const std::string &frameRate, uint32_t n)
{
    const bool korvel = dbType == "Korvel";
    const bool z4 = dbType == "Z4_UNCOMPRESSED" || dbType == "Z4_JPEG2000";
    if (frameRate == "24.00")
        return 2000;
    if (frameRate == "23.98")
        return 2002;
    if (frameRate == "25.00")
        return 1920;
    if (frameRate == "30.00")
        return 1600;
    if (frameRate == "29.97") {
        // One frame lasts 1601.6 samples, so five need 8008: here 4 * 1602 + 1600, below 3 * 1602
        // + 2 * 1601.
        if (z4)
            return n % 5 == 4 ? 1600 : 1602;
        return (n % 5 == 1 || n % 5 == 3) ? 1601 : 1602;
    }
    if (frameRate == "50.00") {
        // The even frame carries the audio of the pair: 1920 samples, the same as 2 * 960.
        if (korvel)
            return n % 2 == 0 ? 1920 : 0;
        return 960;
    }
    if (frameRate == "60.00") {
        if (korvel)
            return n % 2 == 0 ? 1600 : 0;
        return 800;
    }
    if (frameRate == "59.94") {
        if (korvel) {
            if (n % 2 == 1)
                return 0;
            // Ten frames need 8008 samples: 1600 + 4 * 1602 on the even frames and nothing on the
            // odd ones.
            return n % 10 == 0 ? 1600 : 1602;
        }
        if (z4)
            return n % 5 == 4 ? 800 : 801;
        // Again 8008 samples in ten frames: 2 * 800 + 8 * 801.
        return (n % 10 == 0 || n % 10 == 1) ? 800 : 801;
    }
    return 0;
}

bool isKnownFrameRate(const std::string &frameRate)
{
    // Asked with an empty type and frame 0 because "Korvel" gives 0 for some frames of valid
    // rates; here 0 can only mean an unknown rate.
    return samplesPerFrame("", frameRate, 0) > 0;
}

// The text must match exactly: "25.00" is found, "25" is not and gets a default-made result
// instead of an error.
FrameRateInfo frameRateInfo(const std::string &frameRate)
{
    for (const RateRow &r : kRates)
        if (frameRate == r.text)
            return { r.rate, r.scale, r.fps };
    return {};
}

// ---------------------------------------------------------------------------

CWriter::CWriter() = default;

// Audio still in the write buffer is dropped here, and older content beyond the new end is not
// cut; both are the work of FinishFiles.
CWriter::~CWriter()
{
    if (m_audioFd >= 0)
        ::close(m_audioFd);
    if (m_indexFd >= 0)
        ::close(m_indexFd);
}

uint32_t CWriter::Init(const MediaType *mediaType)
{
    if (!IsMediaTypeValid(mediaType))
        return WR_NO_MEDIA_TYPE;
    m_mediaType = *mediaType;
    return WR_OK;
}

// Forgets the media type only; the files are closed by FinishFiles.
uint32_t CWriter::Close()
{
    m_mediaType.reset();
    return WR_OK;
}

bool CWriter::IsMediaTypeValid(const MediaType *mediaType) const
{
    return mediaType != nullptr;
}

void CWriter::SetTextProperty(uint32_t code, const std::string &text)
{
    if (code == WR_PROP_OUTPUT_PATH)
        m_outputPath = text;
}

std::string CWriter::GetTextProperty(uint32_t code) const
{
    return code == WR_PROP_OUTPUT_PATH ? m_outputPath : std::string();
}

// The values are stored even when the answer is false, so the caller has to heed it: later code
// divides by the channel count and relies on 16 or 24 bits.
bool CWriter::SetFormat(const WaveFormat &format, const std::string &frameRate, const std::string &dbType)
{
    m_channels = format.channels;
    m_bits = format.bitsPerSample;
    m_rate = format.samplesPerSec;
    m_frameRate = frameRate;
    m_dbType = dbType;
    return m_channels >= 1 && m_channels <= 6 && (m_bits == 16 || m_bits == 24) && m_rate > 0;
}

// Derives all three paths: "/out/take.aif" gives "/out/take.aif.idx" and "/out/take.krv". The last
// four characters are dropped whatever they are, and a shorter path leaves just ".krv". Setting
// the path through SetTextProperty alone leaves the other two unchanged.
void CWriter::SetOutputPath(const std::string &path)
{
    SetTextProperty(WR_PROP_OUTPUT_PATH, path);
    m_indexPath = m_outputPath + ".idx";
    m_descriptorPath = m_outputPath.substr(0, m_outputPath.size() >= 4 ? m_outputPath.size() - 4 : 0) + ".krv";
}

uint32_t CWriter::OpenFiles()
{
    // Files of an earlier run are written over where they are and cut to
    // their new length when they close: emptying a large file at open frees
    // all its blocks only to allocate them again, and makes the file system
    // flush the whole file at close.
    m_audioFd = ::open(m_outputPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (m_audioFd < 0) {
        noteFailure(WR_OPEN_FAILED, errno);
        return WR_OPEN_FAILED;
    }
    m_indexFd = ::open(m_indexPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    // The audio file stays open on this failure; FinishFiles or the destructor closes it.
    if (m_indexFd < 0) {
        noteFailure(WR_OPEN_FAILED, errno);
        return WR_OPEN_FAILED;
    }
    m_audioEnd = 0;
    m_indexEnd = 0;
    return WR_OK;
}

// Extends the buffer by `n` bytes and returns where they begin. The bytes are uninitialised and
// the caller must fill them or truncate them away; the pointer holds only until the next call that
// has to enlarge the buffer.
uint8_t *CWriter::Buffer::grow(size_t n)
{
    if (m_size + n > m_capacity) {
        // The extra 64 KiB lets a block of up to that size join a buffer just short of kAudioChunk
        // without another allocation.
        const size_t capacity = std::max(m_size + n, std::max<size_t>(2 * m_capacity, kAudioChunk + (64 << 10)));
        std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
        if (m_size > 0)
            std::memcpy(bigger.get(), m_data.get(), m_size);
        m_data = std::move(bigger);
        m_capacity = capacity;
    }
    uint8_t *tail = m_data.get() + m_size;
    m_size += n;
    return tail;
}

// WR_OK may mean only that the bytes are buffered; a disk error can surface at a later call or at
// Close.
uint32_t CWriter::WriteData(const uint8_t *data, size_t count)
{
    if (m_audioFd < 0) {
        noteFailure(WR_WRITE_FAILED, EBADF);
        return WR_WRITE_FAILED;
    }
    // Gathered into large writes: a decoded block is only a few kilobytes.
    if (count > 0)
        std::memcpy(m_audioBuffer.grow(count), data, count);
    return m_audioBuffer.size() >= kAudioChunk ? FlushData() : WR_OK;
}

// Swaps pairs within one call, so a sample must not be split across two calls. A last odd byte is
// copied as it is: 01 02 03 becomes 02 01 03.
uint32_t CWriter::WriteSwapped(const uint8_t *data, size_t count)
{
    if (m_audioFd < 0) {
        noteFailure(WR_WRITE_FAILED, EBADF);
        return WR_WRITE_FAILED;
    }
    // Big-endian on the way into the write buffer: one pass over the data.
    uint8_t *out = m_audioBuffer.grow(count);
    size_t i = 0;
    for (; i + 1 < count; i += 2) {
        out[i] = data[i + 1];
        out[i + 1] = data[i];
    }
    if (i < count)
        out[i] = data[i];
    return m_audioBuffer.size() >= kAudioChunk ? FlushData() : WR_OK;
}

// The base writer declines decoded frames, and its WriteDecoded drops them with WR_OK; a writer
// that wants them overrides both.
bool CWriter::TakesDecoded(int, int) const
{
    return false;
}

uint32_t CWriter::WriteDecoded(const uint8_t *const *, int, int, int)
{
    return WR_OK;
}

// Writes the gathered bytes at the file's current position.
uint32_t CWriter::FlushData()
{
    if (m_audioBuffer.empty())
        return WR_OK;
    const bool ok = m_audioFd >= 0 && writeFully(m_audioFd, m_audioBuffer.data(), m_audioBuffer.size());
    if (ok) {
        const off_t at = ::lseek(m_audioFd, 0, SEEK_CUR);
        // The maximum keeps the furthest end reached, so rewriting an earlier part after a seek
        // does not shorten the file at close.
        m_audioEnd = std::max<int64_t>(m_audioEnd, at < 0 ? 0 : at);
    }
    // Emptied on failure as well: the lost block is not tried again, but the noted failure still
    // makes CWavWriter::Close report an error.
    m_audioBuffer.clear();
    if (!ok) {
        noteFailure(WR_WRITE_FAILED, m_audioFd < 0 ? EBADF : errno);
        return WR_WRITE_FAILED;
    }
    return WR_OK;
}

uint32_t CWriter::SeekData(int64_t offset, int origin)
{
    // Buffered bytes belong at the old position and must be written before it moves. A failed
    // flush is not returned here, only kept by noteFailure.
    FlushData();
    if (m_audioFd < 0 || ::lseek(m_audioFd, static_cast<off_t>(offset), origin) < 0) {
        noteFailure(WR_SEEK_FAILED, m_audioFd < 0 ? EBADF : errno);
        return WR_SEEK_FAILED;
    }
    return WR_OK;
}

namespace
{

// Cuts what an earlier run left beyond `length`; only regular files have a
// length to cut.
int cutTo(int fd, int64_t length)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    // A file that is already short enough is left alone, never extended.
    if (!S_ISREG(st.st_mode) || st.st_size <= length)
        return 0;
    while (::ftruncate(fd, static_cast<off_t>(length)) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

} // namespace

// Flushes, cuts both files to what this run wrote and closes them. Each handle is closed even
// after an error, and the first system error is the one reported.
uint32_t CWriter::FinishFiles()
{
    uint32_t result = WR_OK;
    int sysError = 0;
    // Has to precede the reading of m_audioEnd, which the flush moves forward.
    FlushData();
    const int64_t length = m_audioEnd;
    if (m_audioFd >= 0) {
        sysError = cutTo(m_audioFd, length);
        if (::close(m_audioFd) != 0 && sysError == 0)
            sysError = errno;
        m_audioFd = -1;
    }
    if (m_indexFd >= 0) {
        const int e = cutTo(m_indexFd, m_indexEnd);
        if (sysError == 0)
            sysError = e;
        if (::close(m_indexFd) != 0 && sysError == 0)
            sysError = errno;
        m_indexFd = -1;
    }
    if (sysError != 0) {
        noteFailure(WR_FINISH_FAILED, sysError);
        result = WR_FINISH_FAILED;
    } else if (length == 0) {
        // An empty audio file is not kept; its index stays.
        ::unlink(m_outputPath.c_str());
    }
    return result;
}

// Only the first failure is kept, as later ones tend to follow from it.
void CWriter::noteFailure(uint32_t code, int sysError, int avError)
{
    if (m_firstFailure != WR_OK)
        return;
    m_firstFailure = code;
    m_sysError = sysError;
    m_avError = avError;
}

// The kind of exception follows `code`, but the system or FFmpeg error in it comes from the first
// noted failure. EIO or E_FAIL stands in when none was recorded, so the exception does not carry a
// success code.
CTVException CWriter::Failure(uint32_t code, const std::string &location) const
{
    switch (code) {
    case WR_NO_MEDIA_TYPE:
    case WR_NO_FRAMES:
        return CTVException(TV_E_UNSUPPORTED_TYPE, 0, {}, location);
    case WR_RESAMPLER_FAILED:
        return CTVException(TV_E_HRESULT, m_avError ? m_avError : E_FAIL, {}, location);
    default:
        return CTVException(TV_E_SYSTEM, m_sysError ? m_sysError : EIO, {}, location);
    }
}

// ---------------------------------------------------------------------------

CWavWriter::CWavWriter() = default;

CWavWriter::~CWavWriter()
{
    swr_free(&m_swr);
}

void CWavWriter::SetTextProperty(uint32_t code, const std::string &text)
{
    if (code == WR_PROP_WAV_TEXTS)
        return;
    CWriter::SetTextProperty(code, text);
}

std::string CWavWriter::GetTextProperty(uint32_t code) const
{
    if (code >= WR_PROP_WAV_TEXTS)
        return {};
    return CWriter::GetTextProperty(code);
}

// Opens the files, so the output path must be set. The frame counter, next offset, remainder and
// first failure are not reset here, which ties a writer to one output.
uint32_t CWavWriter::Init(const MediaType *mediaType)
{
    uint32_t r = CWriter::Init(mediaType);
    if (r != WR_OK)
        return r;
    r = OpenFiles();
    if (r != WR_OK)
        return r;
    // A newly opened file is at 0 already; the seek also turns away outputs that cannot seek, such
    // as a pipe.
    r = SeekData(0, SEEK_SET);
    if (r != WR_OK)
        return r;
    m_bytesWritten = 0;
    return WR_OK;
}

void CWavWriter::WriteIndexHeader()
{
    const FrameRateInfo info = frameRateInfo(m_frameRate);
    m_header.value64 = 0;
    m_header.value32 = 0;
    m_header.rate = info.rate;
    m_header.scale = info.scale;
    m_fps = info.fps;
    // Entries are written in the 24-byte form for every database type, so
    // the header says 24 for all of them.
    if (mediaidx_write_header_fd(m_indexFd, &m_header, false) != 0)
        noteFailure(WR_WRITE_FAILED, errno ? errno : EIO);
    else
        m_indexEnd = std::max<int64_t>(m_indexEnd, MEDIAIDX_HEADER_SIZE);
}

// Input and output share one channel layout, so only rate and sample form change. A failure sets
// m_swrFailed, and later calls to resample then give up at once.
bool CWavWriter::makeResampler(int format)
{
    AVChannelLayout layout;
    av_channel_layout_default(&layout, m_channels);
    int r = swr_alloc_set_opts2(&m_swr, &layout, AV_SAMPLE_FMT_S16, kOutputRate, &layout,
        static_cast<AVSampleFormat>(format), m_rate, 0, nullptr);
    // Filtering in float is the resampler's fastest path, and rounds once.
    if (r >= 0)
        av_opt_set_sample_fmt(m_swr, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
    if (r >= 0)
        r = swr_init(m_swr);
    av_channel_layout_uninit(&layout);
    if (r < 0) {
        swr_free(&m_swr);
        m_swrFailed = true;
        noteFailure(WR_RESAMPLER_FAILED, 0, r);
        return false;
    }
    m_swrFormat = format;
    return true;
}

// Converts `count` samples per channel into the write buffer and indexes the result. With `flush`
// the input is ignored and the filter's held samples are drawn out.
uint32_t CWavWriter::resample(const uint8_t *const *in, int format, int count, bool flush)
{
    if (m_swrFailed)
        return WR_RESAMPLER_FAILED;
    if (flush && !m_swr)
        return WR_OK;
    if (!m_swr || format != m_swrFormat) {
        // Samples of another form: the old filter's last samples go first.
        if (m_swr) {
            // Passing the old format keeps this nested call from rebuilding the resampler again.
            const uint32_t r = resample(nullptr, m_swrFormat, 0, true);
            swr_free(&m_swr);
            if (r != WR_OK)
                return r;
        }
        if (!makeResampler(format))
            return WR_RESAMPLER_FAILED;
    }
    const int frameBytes = m_channels * 2;
    // An upper bound that includes samples held inside the resampler; the surplus is truncated
    // once the real count is known.
    const int capacity = swr_get_out_samples(m_swr, flush ? 0 : count);
    if (capacity < 0) {
        noteFailure(WR_RESAMPLER_FAILED, 0, capacity);
        return WR_RESAMPLER_FAILED;
    }
    // Straight into the write buffer, swapped there.
    const size_t at = m_audioBuffer.size();
    uint8_t *out = m_audioBuffer.grow(static_cast<size_t>(capacity) * frameBytes);
    const int got = swr_convert(m_swr, &out, capacity, flush ? nullptr : const_cast<const uint8_t **>(in),
        flush ? 0 : count);
    if (got < 0) {
        m_audioBuffer.truncate(at);
        noteFailure(WR_RESAMPLER_FAILED, 0, got);
        return WR_RESAMPLER_FAILED;
    }
    const size_t bytes = static_cast<size_t>(got) * frameBytes;
    m_audioBuffer.truncate(at + bytes);
    swapPairs(out, bytes);
    // Counts converted bytes, not input bytes, because index offsets point into the output file.
    indexBytes(bytes);
    if (m_audioFd < 0) {
        m_audioBuffer.truncate(at);
        noteFailure(WR_WRITE_FAILED, EBADF);
        return WR_WRITE_FAILED;
    }
    return m_audioBuffer.size() >= kAudioChunk ? FlushData() : WR_OK;
}

// Takes interleaved little-endian samples and changes the caller's buffer in place when they are
// 24-bit. The third argument, unnamed, is not used.
uint32_t CWavWriter::Write(uint8_t *data, int64_t length, int64_t)
{
    mediaidx_init_entry(&m_entry);
    m_entry.long_entry = 0;
    if (!data)
        return WR_OK;
    if (m_bits != 16 && length > 0) {
        // Keep the upper 16 bits of each little-endian 24-bit sample.
        int64_t kept = 0;
        // Bytes 0, 3, 6 and so on are the lowest of each sample: 11 22 33 becomes 22 33, and six
        // bytes become four.
        for (int64_t i = 0; i < length; ++i)
            if (i % 3 != 0)
                data[kept++] = data[i];
        length = kept;
    }
    if (m_rate != kOutputRate) {
        const uint8_t *in[1] = { data };
        return resample(in, AV_SAMPLE_FMT_S16, static_cast<int>(length / (m_channels * 2)), false);
    }
    return writeSamples(data, length);
}

// Decoded frames are taken directly only when they need resampling anyway. The limit of 8 channels
// matches the plane array in WriteDecoded.
bool CWavWriter::TakesDecoded(int format, int channels) const
{
    return m_rate != kOutputRate && m_bits == 16 && channels == m_channels && channels <= 8 && format > AV_SAMPLE_FMT_NONE
        && format < AV_SAMPLE_FMT_NB;
}

uint32_t CWavWriter::WriteDecoded(const uint8_t *const *planes, int format, int first, int count)
{
    mediaidx_init_entry(&m_entry);
    m_entry.long_entry = 0;
    const auto fmt = static_cast<AVSampleFormat>(format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    // Planar data has one channel per plane, packed data has all in one. For stereo float and
    // `first` 100 the skip is 400 bytes in each plane, or 800 in the packed one.
    const size_t skip = static_cast<size_t>(first) * av_get_bytes_per_sample(fmt) * (planar ? 1 : m_channels);
    const uint8_t *in[8] = {};
    for (int c = 0; c < (planar ? m_channels : 1); ++c)
        in[c] = planes[c] + skip;
    return resample(in, format, count, false);
}

uint32_t CWavWriter::writeSamples(uint8_t *data, int64_t length)
{
    const uint32_t result = length > 0 ? WriteSwapped(data, static_cast<size_t>(length)) : WR_OK;
    indexBytes(static_cast<uint64_t>(length));
    return result;
}

// Adds an entry for each video frame completed by `length` more output bytes and keeps the rest
// for the next call. Stereo at 25.00 needs 1920 * 2 * 2 = 7680 bytes a frame: a block of 10000
// gives one entry and leaves 2320, and the next 10000 gives an entry at offset 7680 and leaves
// 4640.
void CWavWriter::indexBytes(uint64_t length)
{
    m_bytesWritten += length;
    if (m_framesIndexed == 0)
        WriteIndexHeader();
    // An unknown rate has a frame size of 0, with which the loop below would never end. No entry
    // is made then, and Close answers WR_NO_FRAMES unless an earlier failure takes its place.
    if (!isKnownFrameRate(m_frameRate))
        return;
    uint64_t available = length + m_remainder;
    m_remainder = 0;
    uint64_t frameSize = static_cast<uint64_t>(samplesPerFrame(m_dbType, m_frameRate, m_framesIndexed)) * m_channels * 2;
    // The comparison lets frames of size 0 through even when nothing is left, so "Korvel" frames
    // without audio still get their entry.
    while (frameSize <= available) {
        m_entry.offset = m_nextOffset;
        m_entry.number = m_framesIndexed;
        m_entry.size = static_cast<uint32_t>(frameSize);
        addEntry();
        m_nextOffset += frameSize;
        ++m_framesIndexed;
        available -= frameSize;
        frameSize = static_cast<uint64_t>(samplesPerFrame(m_dbType, m_frameRate, m_framesIndexed)) * m_channels * 2;
    }
    m_remainder = available;
}

void CWavWriter::addEntry()
{
    // Entries come in order: they are kept in their stored form and written
    // in runs.
    if (m_pendingEntries.empty())
        m_pendingFirst = m_entry.number;
    const size_t at = m_pendingEntries.size();
    m_pendingEntries.resize(at + MEDIAIDX_SHORT_ENTRY);
    mediaidx_entry_to_disk(m_pendingEntries.data() + at, &m_entry);
    if (m_pendingEntries.size() >= kEntryRun * MEDIAIDX_SHORT_ENTRY)
        flushEntries();
}

// Writes the pending run at the place its first number dictates, so the numbers within a run must
// be consecutive. A run starting at entry 1024 goes 1024 entry sizes behind the header.
void CWavWriter::flushEntries()
{
    if (m_pendingEntries.empty())
        return;
    const off_t pos = MEDIAIDX_HEADER_SIZE + off_t(m_pendingFirst) * MEDIAIDX_SHORT_ENTRY;
    size_t done = 0;
    while (m_indexFd >= 0 && done < m_pendingEntries.size()) {
        const ssize_t w = ::pwrite(m_indexFd, m_pendingEntries.data() + done, m_pendingEntries.size() - done,
            pos + off_t(done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += size_t(w);
    }
    // After a failed write this covers only what reached the file, and the cut at close goes by
    // it.
    m_indexEnd = std::max<int64_t>(m_indexEnd, pos + off_t(done));
    if (done != m_pendingEntries.size())
        noteFailure(WR_WRITE_FAILED, m_indexFd < 0 ? EBADF : (errno ? errno : EIO));
    m_pendingEntries.clear();
}

// The order matters: the resampler's tail can complete more frames, the last entries need the
// index file open, and FinishFiles closes it. The descriptor is written even after a failure, and
// the first noted failure decides the answer.
uint32_t CWavWriter::Close()
{
    // The resampler's last samples belong to the stream too.
    if (m_swr && m_audioFd >= 0)
        resample(nullptr, m_swrFormat, 0, true);
    uint32_t audioFrames = m_framesIndexed;
    // The last partial frame gets a shorter entry and counts in the descriptor, but not in
    // m_framesIndexed: a clip shorter than one frame still ends in WR_NO_FRAMES.
    if (m_remainder != 0 && m_indexFd >= 0) {
        m_entry.offset = m_nextOffset;
        m_entry.number = m_framesIndexed;
        m_entry.size = static_cast<uint32_t>(m_remainder);
        addEntry();
        ++audioFrames;
    }
    flushEntries();
    const uint32_t finished = FinishFiles();
    CWriter::Close();
    const bool descriptorOk = writeDescriptor(audioFrames);
    if (!descriptorOk)
        noteFailure(WR_DESCRIPTOR_FAILED, errno ? errno : EIO);
    if (m_firstFailure != WR_OK)
        return m_firstFailure;
    if (finished != WR_OK)
        return finished;
    if (m_framesIndexed == 0)
        return WR_NO_FRAMES;
    return WR_OK;
}

bool CWavWriter::writeDescriptor(uint32_t audioFrames)
{
    const FrameRateInfo info = frameRateInfo(m_frameRate);
    const std::string fileName = fileNameOf(m_outputPath);
    std::string title = fileName;
    // Removes every ".aif", not just a final one: "take1.aif" becomes "take1". A name that is
    // nothing else leaves an empty title, which is then omitted.
    for (size_t p; (p = title.find(".aif")) != std::string::npos;)
        title.erase(p, 4);
    KrvUuid uuid;
    krv_uuid_generate(uuid);
    const quint8 id83[9] = {};
    const quint8 authoringVersion[4] = { 1, 0, 0, 0 };
    quint8 frameRate[8];
    // Rate and scale as big-endian 32-bit values: 30000 / 1001 becomes 00 00 75 30 00 00 03 E9.
    for (int i = 0; i < 4; ++i) {
        frameRate[i] = quint8(quint32(info.rate) >> (24 - 8 * i));
        frameRate[4 + i] = quint8(quint32(info.scale) >> (24 - 8 * i));
    }

    KrvEntryWriter w;
    w.text(INFO_CODE_VIDEO_PATH, QByteArray());
    // Audio and index are named without their folder; the full path goes only into the authoring
    // entry near the end.
    w.path(INFO_CODE_AUDIO_PATH, local(fileName));
    w.raw(INFO_CODE_ID83, id83, 9);
    w.u8(INFO_CODE_LOOP_MODE, 0);
    w.u8(INFO_CODE_STREAM_TYPE, 5);
    w.u8(INFO_CODE_VIDEO_ID, 0);
    w.u8(INFO_CODE_AUDIO_ID, 0);
    w.u8(INFO_CODE_AUDIO_TYPE, 1);
    w.u8(INFO_CODE_AUDIO_SUBID, 0);
    w.i32(INFO_CODE_VIDEO_STANDARD, -1);
    w.i32(INFO_CODE_VIDEO_WIDTH, 0);
    w.i32(INFO_CODE_VIDEO_HEIGHT, 0);
    w.i32(INFO_CODE_VIDEO_BITRATE, 0);
    w.u8(INFO_CODE_VIDEO_CHROMA, 0);
    w.u8(INFO_CODE_VIDEO_FPS, info.fps);
    w.raw(INFO_CODE_VIDEO_FRAME_RATE, frameRate, 8);
    // Rate and width describe the written file, not the source.
    w.i32(INFO_CODE_AUDIO_SAMPLE_RATE, kOutputRate);
    w.i32(INFO_CODE_AUDIO_SAMPLE_WIDTH, 16);
    w.i32(INFO_CODE_AUDIO_FRAMES, static_cast<qint32>(audioFrames));
    w.i32(INFO_CODE_VIDEO_FRAMES, 0);
    w.u8(INFO_CODE_AUDIO_TRACKS, m_channels);
    w.i64(INFO_CODE_VIDEO_OFFSET, 0);
    w.i64(INFO_CODE_AUDIO_OFFSET, 0);
    w.text(INFO_CODE_VIDEO_INDEX_PATH, QByteArray());
    w.path(INFO_CODE_AUDIO_INDEX_PATH, local(fileName + ".idx"));
    w.i32(INFO_CODE_AUDIO_DELAY, 0);
    w.text(INFO_CODE_SUBTITLE_PATH, QByteArray());
    w.text(INFO_CODE_FONT_PATH, QByteArray());
    w.i64(INFO_CODE_AUDIO_INDEX_OFFSET, 0);
    w.i64(INFO_CODE_VIDEO_INDEX_OFFSET, 0);
    w.u8(INFO_CODE_TIMECODE_DROP, m_frameRate == "29.97" ? 1 : 0);
    w.i32(INFO_CODE_AUDIO_PACKING_WIDTH, 16);
    w.raw(INFO_CODE_UUID, uuid.bytes, 16);
    if (!title.empty())
        w.latin(INFO_CODE_TITLE, local(title));
    w.raw(INFO_CODE_AUTHORING_VERSION, authoringVersion, 4);
    w.latin(INFO_CODE_AUTHORING_SOFTWARE, QStringLiteral("Audrix 1.0"));
    w.i32(INFO_CODE_KRV_VERSION, 1);
    w.path(INFO_CODE_ORIG_AUDIO_FILENAME, local(fileName));
    w.path(INFO_CODE_AUTHORING_AUDIO_PATHNAME, local(m_outputPath));
    w.end();
    // Cleared so that Close does not report a stale errno when saving fails without setting one;
    // it falls back to EIO then.
    errno = 0;
    return krv_file_save(local(m_descriptorPath), w.bytes());
}

#undef TV_MODULE
