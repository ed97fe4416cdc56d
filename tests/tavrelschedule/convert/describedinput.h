#pragma once

// Inputs of a conversion described from what FFmpeg finds in the source,
// as the probe of a task's creation describes them.

#include "sources/jobmodel.h"

#include <QFile>
#include <QString>

extern "C" {
#include <libavformat/avformat.h>
}

namespace convert_test
{

// Adds to `input` one selected description per stream FFmpeg finds in
// `path`: a picture stream with its codec and its size (in the clip and as
// the scale), a sound stream with its channel count; each named
// "stream <n>" when `named`. False when FFmpeg cannot open `path`.
inline bool describeStreams(CMyInputSource &input, const QString &path, bool named = true)
{
    AVFormatContext *ctx = nullptr;
    if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) != 0)
        return false;
    avformat_find_stream_info(ctx, nullptr);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters *par = ctx->streams[i]->codecpar;
        SourceStream s;
        s.index = int(i);
        s.selected = true;
        if (named)
            s.desc = QStringLiteral("stream %1").arg(i);
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            s.type = QStringLiteral("Video");
            s.videoCodecId = par->codec_id;
            input.clip.m_entry.m_media.video_width = par->width;
            input.clip.m_entry.m_media.video_height = par->height;
            input.scaleWidth = par->width;
            input.scaleHeight = par->height;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            s.type = QStringLiteral("Audio");
            s.audioChannels = par->ch_layout.nb_channels;
        }
        input.streams.push_back(s);
    }
    avformat_close_input(&ctx);
    return true;
}

// A new input of `path` describing every stream FFmpeg finds, each selected.
inline CMyInputSource *describedInput(const QString &path)
{
    auto *input = new CMyInputSource(path, false, QString());
    input->file = path;
    describeStreams(*input, path);
    return input;
}

} // namespace convert_test
