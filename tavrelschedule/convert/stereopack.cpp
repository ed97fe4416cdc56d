#include "mediaconvert.h"

#include "packet/packet.h"
#include "picture/imagelib.h"
#include "settings/profile.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <Magick++.h>

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace
{

// The byte flags of a packet as the picture writer reads them: it drops a
// packet without its valid flag; the pending flag holds a packet back from
// the next stage.
void clearValid(CPacket *p) { p->m_hasOutput = 0; }
void clearPending(CPacket *p) { p->m_encoded = 0; }

bool hasPlanes(const CPacket *p)
{
    const AVFrame *f = p->m_pFrame.get();
    return f && f->data[0] && f->data[1] && f->data[2];
}

inline uint8_t mean(uint8_t a, uint8_t b) { return uint8_t((unsigned(a) + unsigned(b)) >> 1); }

// Each eye loses every other line; the left eye fills the top half and the
// right eye the bottom half. `leftBytes` and `rightBytes` are the picture's
// own bytes of a line of each eye, without the padding that ends a line.
void packOverUnder(uint8_t *left, int leftStride, int leftBytes, const uint8_t *right, int rightStride,
    int rightBytes, int lines)
{
    const int bytes = std::min(leftBytes, rightBytes);
    const int half = lines / 2;
    for (int j = 0; j < half; ++j) {
        uint8_t *out = left + int64_t(j) * leftStride;
        const uint8_t *a = left + int64_t(2 * j) * leftStride;
        const uint8_t *b = a + leftStride;
        for (int k = 0; k < leftBytes; ++k)
            out[k] = mean(a[k], b[k]);
    }
    for (int j = 0; j < half; ++j) {
        uint8_t *out = left + int64_t(half + j) * leftStride;
        const uint8_t *a = right + int64_t(2 * j) * rightStride;
        const uint8_t *b = a + rightStride;
        for (int k = 0; k < bytes; ++k)
            out[k] = mean(a[k], b[k]);
    }
}

// Each eye loses every other column; the left eye fills the left half of
// every line and the right eye the right half. The halves are halves of the
// picture's width: a line's padding is no part of either eye.
void packSideBySide(uint8_t *left, int leftStride, int leftBytes, const uint8_t *right, int rightStride,
    int rightBytes, int lines)
{
    const int half = leftBytes / 2;
    const int rightPairs = std::min(rightBytes / 2, leftBytes - half);
    for (int j = 0; j < lines; ++j) {
        uint8_t *out = left + int64_t(j) * leftStride;
        const uint8_t *r = right + int64_t(j) * rightStride;
        for (int k = 0; k < half; ++k)
            out[k] = mean(out[2 * k], out[2 * k + 1]);
        for (int k = 0; k < rightPairs; ++k)
            out[half + k] = mean(r[2 * k], r[2 * k + 1]);
    }
}

} // namespace

int CMediaConvert::packStereoPicture()
{
    CMediaFile &leftReader = m_reader[0];
    CMediaFile &rightReader = m_reader[1];
    const int64_t f = leftReader.m_currentFrame;
    CStream *leftStream = leftReader.GetVideoStream();
    CStream *rightStream = rightReader.GetVideoStream();
    CPacket *left = leftStream ? leftStream->FindPacket(f) : nullptr;
    CPacket *right = rightStream ? rightStream->FindPacket(f) : nullptr;
    if (!left || !right) {
        if (left)
            leftStream->MarkPacketFree(left);
        if (right)
            rightStream->MarkPacketFree(right);
        m_errorText = QStringLiteral("Error: Failed to get decoded frame id : %1.").arg(f);
        return -1;
    }
    if (!left->m_hasOutput || !right->m_hasOutput) {
        leftStream->RemovePacket(f);
        rightStream->RemovePacket(f);
        leftReader.m_currentFrame = f + 1;
        rightReader.m_currentFrame = f + 1;
        return 5;
    }

    if (!hasPlanes(left) || !hasPlanes(right)) {
        clearValid(left);
        clearValid(right);
    } else {
        const CTask *task = m_pTask ? m_pTask->taskAt(0) : nullptr;
        const CMyInputSource *first = task ? task->job.input(0) : nullptr;
        const bool overUnder = task && task->job.profile.korvelPacking() == 1;
        int height = first ? first->clip.m_entry.m_media.video_height : 0;
        // The probed height can only be trusted as far as both pictures reach.
        height = std::max(0, std::min({ height, left->m_pFrame->height, right->m_pFrame->height }));
        AVFrame *l = left->m_pFrame.get();
        const AVFrame *r = right->m_pFrame.get();
        // The decoder may still predict later pictures from the left one:
        // a picture it shares is packed in a copy of its own.
        if (l->buf[0] && av_frame_make_writable(l) < 0) {
            leftStream->MarkPacketFree(left);
            rightStream->MarkPacketFree(right);
            m_errorText = QStringLiteral("Error: Failed to allocate memory.");
            return -1;
        }
        const AVPixFmtDescriptor *format = av_pix_fmt_desc_get(AVPixelFormat(l->format));
        int leftBytes[4] = {}, rightBytes[4] = {};
        if (!format || av_image_fill_linesizes(leftBytes, AVPixelFormat(l->format), l->width) < 0
            || av_image_fill_linesizes(rightBytes, AVPixelFormat(r->format), r->width) < 0) {
            clearValid(left);
            clearValid(right);
        } else {
            for (int plane = 0; plane < 3; ++plane) {
                const int lines = plane == 0 ? height : AV_CEIL_RSHIFT(height, int(format->log2_chroma_h));
                if (l->linesize[plane] <= 0 || r->linesize[plane] <= 0)
                    continue;
                const int lb = std::min(leftBytes[plane], l->linesize[plane]);
                const int rb = std::min(rightBytes[plane], r->linesize[plane]);
                if (overUnder)
                    packOverUnder(l->data[plane], l->linesize[plane], lb, r->data[plane], r->linesize[plane],
                        rb, lines);
                else
                    packSideBySide(l->data[plane], l->linesize[plane], lb, r->data[plane], r->linesize[plane],
                        rb, lines);
            }
        }
    }

    // The right eye is inside the left picture now; the left picture goes
    // on to its encoder and the picture writer moves the first input on.
    rightStream->RemovePacket(f);
    rightReader.m_currentFrame = f + 1;
    clearPending(left);
    leftStream->MarkPacketFree(left);
    return 1;
}

bool CMediaConvert::handOnLeftDrain()
{
    CMediaFile &reader = m_reader[0];
    CStream *stream = reader.GetVideoStream();
    const int64_t f = reader.m_currentFrame;
    if (!stream || !reader.m_bVideoEnded || reader.m_picturesAtEnd < 0 || f < reader.m_picturesAtEnd)
        return false;
    // Coder threads that have stopped give nothing more.
    if (reader.ThreadedEncoderCount() > 0 && reader.EncodersIdle())
        return false;
    // Past the last picture the queue holds the drain, and the end marker.
    if (stream->QueuedCount() <= (stream->HasEndMarker() ? 1 : 0))
        return false;
    // The drain waits at the current frame like a picture for its pair; once
    // handed on it goes on without the loop (and may run ahead of it).
    if (!stream->IsFrameReady(f, true, true))
        return true;
    CPacket *drain = stream->FindPacket(f);
    if (!drain)
        return true;
    const bool isDrain = drain->m_kind == CPacket::kDrainKind;
    if (isDrain)
        clearPending(drain);
    stream->MarkPacketFree(drain);
    return isDrain;
}

bool CMediaConvert::postProcessFieldPairs(int64_t n)
{
    CStream *leftStream = m_reader[0].GetVideoStream();
    CStream *rightStream = m_reader[1].GetVideoStream();
    // Left n, left n + 1, right n, right n + 1.
    CPacket *packets[4] = {};
    CStream *queues[4] = { leftStream, leftStream, rightStream, rightStream };
    const int64_t numbers[4] = { n, n + 1, n, n + 1 };
    auto handBack = [&]() {
        for (int i = 0; i < 4; ++i)
            if (packets[i])
                queues[i]->MarkPacketFree(packets[i]);
    };

    for (int i = 0; i < 4; ++i) {
        packets[i] = queues[i] ? queues[i]->FindPacket(numbers[i]) : nullptr;
        // Frame n + 1 of the left eye is needed only to mix a valid frame n.
        const bool needed = i != 1 || (packets[0] && packets[0]->m_hasOutput);
        if (!packets[i] && needed) {
            handBack();
            m_errorText = QStringLiteral("Error: Failed to get decoded frame id : %1.").arg(numbers[i]);
            return false;
        }
        CPacket *p = packets[i];
        if (p && p->m_hasOutput && (!p->m_pPicture || p->m_pixelFormat != PF_RGB48_EXTENDED)) {
            handBack();
            m_errorText = QStringLiteral("Error: Decoded frame id : %1 should be RGB 16 bits").arg(numbers[i]);
            return false;
        }
    }

    // A frame that was not decoded is never mixed: the pair is dropped in
    // both eyes.
    if (std::any_of(std::begin(packets), std::end(packets), [](const CPacket *p) { return !p || !p->m_hasOutput; })) {
        for (int i = 0; i < 4; ++i) {
            if (!packets[i])
                continue;
            clearValid(packets[i]);
            clearPending(packets[i]);
        }
        handBack();
        return true;
    }

    ImageLibPicture first;
    ImageLibPicture second;
    QString error;
    if (!image_lib_mix_fields(*packets[0]->m_pPicture, *packets[3]->m_pPicture, first, second, error)
        || !first || !second) {
        first.reset();
        second.reset();
        handBack();
        m_errorText = QStringLiteral("Error: Failed to postprocess frame id : %1.").arg(n) + error;
        return false;
    }

    packets[0]->m_pPicture.reset(first.release());
    clearPending(packets[0]);
    packets[2]->m_pPicture.reset(second.release());
    clearPending(packets[2]);
    // The right picture is the second of the mixed pair.
    packets[2]->m_reserved = -1;
    for (int i : { 1, 3 }) {
        clearValid(packets[i]);
        clearPending(packets[i]);
        packets[i]->m_readerFlag = 0;
    }
    handBack();
    return true;
}
