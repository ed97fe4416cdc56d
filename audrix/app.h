#pragma once

// The program: its command line, the two job loops (audio extraction into
// clip files, ASF encoding) and the `param` lines its caller reads.

#include "asfconverter.h"
#include "audioconverter.h"
#include "wavwriter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// One line on standard output, flushed at once.
void PrintParamLine(const std::string &status, const std::string &progress, const std::string &report,
    const std::string &remaining);

// Adds the console side to a converter: progress lines.
template <class T> class CConverterCMD : public T
{
public:
    bool OnProgress(int64_t current, int64_t start, int64_t stop) override
    {
        int64_t s = stop;
        if (s == -1)
            s = this->GetDuration();
        if (s == -1)
            return true;
        // Nothing to measure against while the range is empty.
        if (current > start && s > start) {
            const int64_t remaining = std::max<int64_t>(0, s - current);
            const int64_t done = current - start;
            const uint32_t elapsed = this->ElapsedMs();
            const auto remainingMs
                = static_cast<int64_t>(double(elapsed) / double(done) * double(remaining));
            const int64_t percent = done * 100 / (s - start);
            PrintParamLine("Running", std::to_string(static_cast<int32_t>(percent)) + "%",
                "Extracting datas from Windows Media file",
                FormatDuration(static_cast<uint32_t>(std::clamp<int64_t>(remainingMs, 0, UINT32_MAX))));
        }
        return stop == -1 || current < stop;
    }
};

class CWavConverterCMD : public CConverterCMD<CWavConverter>
{
public:
    std::unique_ptr<CWriter> CreateWriter() override { return std::make_unique<CWavWriter>(); }
};

using CAsfConverterCMD = CConverterCMD<CAsfConverter>;

struct AsfOptions {
    int profileId = -1;
    std::string profileName;
    bool audioOnly = false;
    bool edit = false;
    bool list = false;
    int audioStream = 1;
    std::string version = "9";
};

// `options` holds the entries as typed; they are recognised lower-cased.
bool ParseAsfOptions(const std::vector<std::string> &options, AsfOptions *out);

class CApp
{
public:
    struct _FileNamePair {
        std::string input;
        std::string output;
    };

    CApp() = default;
    ~CApp();
    CApp(const CApp &) = delete;
    CApp &operator=(const CApp &) = delete;

    int Run(int argc, char **argv);
    bool ParseCommandLine(int argc, char **argv);
    int RunAsf(bool audioOnly);
    int RunWav(const std::string &frameRate, const std::string &dbType);
    void RemoveInputFile(const std::string &path);
    void ShutdownIfRequested();

private:
    std::vector<_FileNamePair> m_pairs;
    // Unrecognised arguments as typed: paths in them keep their case.
    std::vector<std::string> m_options;
    std::string m_kind = "ASF";
    int64_t m_from = -1;
    int64_t m_to = -1;
    bool m_shutdown = false;
    std::string m_frameRate;
    std::string m_dbType;
    bool m_debug = false;
    bool m_removeInput = false;
};
