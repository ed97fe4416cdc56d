#pragma once

// ASF encoding: a source is decoded and re-encoded into an ASF file (WMA 2
// audio, WMV 8 video) after a Windows Media profile: a profile file (".prx"
// XML, UTF-16) or one of three built-in profiles gives bit rates, picture
// size, frame rate and audio format.

#include "converter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AsfProfileStream {
    bool video = false;
    int number = 0;
    int64_t bitrate = 0;
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 16;
    int width = 0;
    int height = 0;
    // 100-nanosecond units per frame.
    int64_t frameTime = 0;
};

struct AsfProfileData {
    std::string name;
    std::string description;
    std::vector<AsfProfileStream> streams;

    const AsfProfileStream *Audio() const;
    const AsfProfileStream *Video() const;
};

// Largest profile text accepted, in bytes.
constexpr size_t kMaxProfileBytes = 307200;

// Reads profile XML given as wide-character text (UTF-16 little-endian, with
// or without a byte-order mark; UTF-8 is taken too). Answers S_OK, or
// AVERROR_INVALIDDATA for text that is not a usable profile.
HRESULT ParseAsfProfile(const uint8_t *data, size_t size, AsfProfileData *out);

class CAsfProfile
{
public:
    HRESULT EnsureManager();
    HRESULT LoadSystemProfile(uint32_t index, std::optional<AsfProfileData> *out, uint32_t version);
    HRESULT LoadProfileFromFile(const std::string &path, std::optional<AsfProfileData> *out);
    HRESULT LoadProfileFromResource(const std::string &name, const std::string &type,
        std::optional<AsfProfileData> *out);
    // Neither the system's profile list nor its profile editor exists here.
    HRESULT ListProfiles(uint32_t version);
    HRESULT EditProfiles();

private:
    // Clears the answer and makes sure the manager exists.
    HRESULT beginLoad(std::optional<AsfProfileData> *out);
};

class CAsfConverter : public CConverter
{
public:
    CAsfConverter();
    ~CAsfConverter() override;

    void SetProfileManager(CAsfProfile *profiles) { m_profiles = profiles; }
    void SetInputFile(const std::string &path);
    void SetOutputFile(const std::string &path) { m_output = path; }
    void SetAudioOnly(bool on) { m_audioOnly = on; }
    void SetAudioStream(int n) { m_audioStream = n; }
    void SetProfile(const std::optional<AsfProfileData> &profile);
    void SetProfileById(uint32_t index, uint32_t version);
    void SetProfileFromFile(const std::string &path);
    void SetProfileFromResource(const std::string &name);

    void BuildGraph() override;
    void DestroyGraph() override;

    const std::optional<AsfProfileData> &Profile() const { return m_profile; }

protected:
    bool ThreadedBranches() const override { return false; }

private:
    class Muxer;
    class AudioSink;
    class VideoSink;
    void RemoveVideoStreams();

    CAsfProfile *m_profiles = nullptr;
    std::string m_output;
    bool m_audioOnly = false;
    int m_audioStream = 1;
    std::optional<AsfProfileData> m_profile;
    std::unique_ptr<Muxer> m_muxer;
    std::unique_ptr<AudioSink> m_audioSink;
    std::unique_ptr<VideoSink> m_videoSink;
};
