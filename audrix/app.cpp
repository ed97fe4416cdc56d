/*
 * Turns a command line into conversion jobs and runs them one after another. Run sets defaults,
 * lets ParseCommandLine fill the members and picks RunAsf or RunWav by the output kind. Arguments
 * that ParseCommandLine does not know are collected as typed and interpreted later, by
 * ParseAsfOptions for RunAsf and by the converter for RunWav. Both loops build a fresh converter
 * per file pair and, if asked to, remove the input once the conversion has come back without an
 * exception. A requested shutdown waits for the destructor of CApp.
 */
#include "app.h"

#include <cstdio>
#include <unistd.h>

#define TV_MODULE "App"

namespace
{

bool beginsWith(const std::string &text, const char *key)
{
    // Searching backwards from position 0 can match at the very start and nowhere else, so a miss
    // does not scan the rest of the text.
    return text.rfind(key, 0) == 0;
}

// Texts taken from an exception are printed as they are.
void printExceptionLines(const CTVException &e)
{
    std::fputs(e.GetText(0).c_str(), stdout);
    std::fputs("\n", stdout);
    std::fputs(e.First().c_str(), stdout);
    std::fputs("\n", stdout);
    std::fputs(e.Location().c_str(), stdout);
    std::fputs("\n", stdout);
}

} // namespace

void PrintParamLine(const std::string &status, const std::string &progress, const std::string &report,
    const std::string &remaining)
{
    const std::string line = "<param status=\"" + status + "\" progress=\"" + progress + "\" report=\"" + report
        + "\" remaining_time=\"" + remaining + "\"/>\n";
    std::fputs(line.c_str(), stdout);
    // When standard output is a pipe, stdio holds text back until its buffer fills; the flush lets
    // the reader see progress while the conversion is still running.
    std::fflush(stdout);
}

// Options that are not given keep what *out already holds. False means that an entry was not
// recognised or that the audio stream was 0; fields set by earlier entries stay changed.
bool ParseAsfOptions(const std::vector<std::string> &options, AsfOptions *out)
{
    for (const std::string &entry : options) {
        const std::string lower = ToLower(entry);
        if (beginsWith(lower, "profileid=")) {
            out->profileId = static_cast<int>(ReadNumber(GetField(entry, '=', 1)));
        } else if (beginsWith(lower, "profilename=")) {
            out->profileName = GetField(entry, '=', 1);
        } else if (lower == "/a" || lower == "-a") {
            out->audioOnly = true;
        } else if (lower == "/e" || lower == "-e") {
            out->edit = true;
        } else if (lower == "/l" || lower == "-l") {
            out->list = true;
        } else if (beginsWith(lower, "/c:") || beginsWith(lower, "-c:")) {
            // Audio streams are counted from 1: "/c:2" makes BuildGraph take the second audio
            // renderer. The upper bound is checked there, once the number of streams is known.
            const int64_t n = ReadNumber(GetField(entry, ':', 1));
            if (n == 0)
                return false;
            out->audioStream = static_cast<int>(n);
        } else if (beginsWith(lower, "/v") || beginsWith(lower, "-v")) {
            // The version is what follows the two-character prefix, so "/v8" gives "8". A bare
            // "/v" leaves it empty and ends the parse at once with success.
            out->version = entry.substr(2);
            if (out->version.empty())
                return true;
        } else {
            return false;
        }
    }
    return true;
}

CApp::~CApp()
{
    ShutdownIfRequested();
}

// Keys are matched on a lower-cased copy, while paths are cut from the original text. "DBType:" is
// the exception and must be typed exactly so. False means no arguments, a request for help, or an
// "if=" that is not followed directly by its "of=".
bool CApp::ParseCommandLine(int argc, char **argv)
{
    if (argc < 2)
        return false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string lower = ToLower(arg);
        if (beginsWith(lower, "if=")) {
            if (i + 1 >= argc)
                return false;
            const std::string next = argv[i + 1];
            if (!beginsWith(ToLower(next), "of="))
                return false;
            // Paths may hold "=": everything after the first one is the path.
            m_pairs.push_back({ Trim(AfterFirst(arg, '=')), Trim(AfterFirst(next, '=')) });
            // The "of=" argument was consumed together with its "if="; without this step the next
            // round would put it into m_options.
            ++i;
        } else if (beginsWith(lower, "from=")) {
            m_from = ReadNumber(GetField(arg, '=', 1));
        } else if (beginsWith(lower, "to=")) {
            m_to = ReadNumber(GetField(arg, '=', 1));
        } else if (beginsWith(lower, "/f:") || beginsWith(lower, "-f:")) {
            // Upper case matches the names that Run compares with, so "/f:wav" selects RunWav.
            // "/fps:" does not end up here, as its third character is not a colon.
            m_kind = ToUpper(GetField(arg, ':', 1));
        } else if (lower == "/s" || lower == "-s") {
            m_shutdown = true;
        } else if (lower == "/d" || lower == "-d") {
            m_debug = true;
        } else if (lower == "/r" || lower == "-r") {
            m_removeInput = true;
        } else if (lower == "/?" || lower == "-?") {
            return false;
        } else if (beginsWith(lower, "/fps:")) {
            m_frameRate = ToLower(GetField(arg, ':', 1));
        } else if (beginsWith(arg, "DBType:")) {
            m_dbType = GetField(arg, ':', 1);
        } else {
            m_options.push_back(arg);
        }
    }
    return true;
}

int CApp::Run(int argc, char **argv)
{
    // Set before parsing, so that "/fps:" and "DBType:" can replace them.
    m_frameRate = "23.98";
    m_dbType = "Korvel";
    if (!ParseCommandLine(argc, argv))
        return -1;
    if (m_kind == "ASF" || m_kind == "WMV")
        return RunAsf(false);
    if (m_kind == "WMA")
        return RunAsf(true);
    if (m_kind == "WAV")
        return RunWav(m_frameRate, m_dbType);
    // An unknown kind used to end as a success without doing anything.
    std::fprintf(stderr, "Audrix: unknown output kind \"%s\"\n", m_kind.c_str());
    return -1;
}

// The pairs share one try block: the first failure prints a Failed line, skips the pairs that
// remain and returns -1. The success line appears once, after the last pair.
int CApp::RunWav(const std::string &frameRate, const std::string &dbType)
{
    try {
        // A rate outside the cadence table would never complete a frame.
        if (!isKnownFrameRate(frameRate))
            ThrowIfKind(TV_E_BAD_FRAME_RATE, {}, TV_HERE);
        for (const _FileNamePair &pair : m_pairs) {
            const std::string input = MakeAbsolutePath(pair.input);
            const std::string output = MakeAbsolutePath(pair.output);
            if (input.empty() || output.empty())
                ThrowIfFailed(DISP_E_PARAMNOTFOUND, {}, TV_HERE);
            {
                // The inner scope destroys the converter before RemoveInputFile runs, so what it
                // holds is released before the input goes.
                CWavConverterCMD converter;
                if (!converter.ParseStreamOptions(m_options))
                    ThrowIfKind(TV_E_BAD_OPTION, {}, TV_HERE);
                converter.SetDebug(m_debug);
                converter.SetSource(input, frameRate, dbType);
                converter.SetOutput(output);
                converter.SetPositions(m_from, m_to);
                converter.SetNoClock();
                converter.Run();
            }
            RemoveInputFile(input);
        }
        PrintParamLine("Running", "100%", "Success : Datas have been extracted from Windows Media file", "  ");
        return 0;
    } catch (const CTVException &e) {
        PrintParamLine("Failed", " ", e.GetText(0), " ");
    } catch (...) {
        PrintParamLine("Failed", " ", "Unknown error, Converting failed.", " ");
    }
    return -1;
}

// Unlike in RunWav, a pair that fails is reported by its own handlers and the loop goes on with
// the next one. Edit takes precedence over list, and with either of them the file pairs are not
// processed.
int CApp::RunAsf(bool audioOnly)
{
    AsfOptions opt;
    if (!ParseAsfOptions(m_options, &opt))
        return 0;
    // This can only switch audio-only on; an "/a" among the options stays in force for the other
    // kinds.
    if (audioOnly)
        opt.audioOnly = true;
    CAsfProfile profiles;
    try {
        if (opt.edit) {
            if (FAILED(profiles.EditProfiles()))
                ThrowIfKind(TV_E_NO_PROFILE_EDITOR, {}, TV_HERE);
        } else if (opt.list) {
            if (FAILED(profiles.ListProfiles(0x00080000)))
                ThrowIfKind(TV_E_NO_SYSTEM_PROFILES, {}, TV_HERE);
        } else
            for (const _FileNamePair &pair : m_pairs) {
                try {
                    const std::string input = MakeAbsolutePath(pair.input);
                    const std::string output = MakeAbsolutePath(pair.output);
                    if (input.empty() || output.empty())
                        ThrowIfFailed(DISP_E_PARAMNOTFOUND, {}, TV_HERE);
                    CAsfConverterCMD converter;
                    // The manager must be in place before a profile is chosen, since the three
                    // profile setters fail with E_POINTER without one. It is declared outside the
                    // loop and so outlives each converter.
                    converter.SetProfileManager(&profiles);
                    converter.SetDebug(m_debug);
                    converter.SetInputFile(input);
                    converter.SetOutputFile(output);
                    converter.SetPositions(m_from, m_to);
                    converter.SetAudioOnly(opt.audioOnly);
                    converter.SetNoClock();
                    converter.SetAudioStream(opt.audioStream);
                    // The first match wins: an id other than -1, then a profile file, then the
                    // version. With no profile options the version is "9", which selects the
                    // built-in "PROFILE_AV9".
                    if (opt.profileId != -1) {
                        converter.SetProfileById(static_cast<uint32_t>(opt.profileId), 0x00080000);
                    } else if (!opt.profileName.empty()) {
                        converter.SetProfileFromFile(opt.profileName);
                    } else if (opt.version == "9" || opt.version == "8" || opt.version == "7") {
                        converter.SetProfileFromResource("PROFILE_AV" + opt.version);
                    } else {
                        std::fputs("This version of codecs is unsupported.\n", stdout);
                        ThrowIfWin32Error(EINVAL, {}, TV_HERE);
                    }
                    std::fputs(m_shutdown
                            ? "Converting, it will shutdown your computer while completed, please wait...\n"
                            : "Converting, please wait...\n",
                        stdout);
                    std::fputs("It may take several minutes or more, this depends on size of files and selected "
                               "profile.\n",
                        stdout);
                    std::fflush(stdout);
                    converter.Run();
                    std::fputs(("\nConverting successfully. " + FormatDuration(converter.TotalMs()) + " taken.").c_str(),
                        stdout);
                    std::fflush(stdout);
                    RemoveInputFile(input);
                } catch (const CTVException &e) {
                    std::fputs("Converting failed.\n", stdout);
                    printExceptionLines(e);
                } catch (...) {
                    std::fputs("Unknown error, Converting failed.\n", stdout);
                }
                std::fflush(stdout);
            }
    } catch (const CTVException &e) {
        std::fputs("Processing failed.", stdout);
        printExceptionLines(e);
        std::fflush(stdout);
        // What cannot be offered here is a failed run.
        if (opt.edit || opt.list)
            return -1;
    } catch (...) {
        std::fputs("Unknown error, failed.\n", stdout);
        std::fflush(stdout);
    }
    return 0;
}

// The result of unlink is not looked at, so an input that cannot be removed does not turn a
// finished conversion into a failed one.
void CApp::RemoveInputFile(const std::string &path)
{
    if (m_removeInput)
        ::unlink(path.c_str());
}

void CApp::ShutdownIfRequested()
{
    if (m_shutdown) {
        // Cleared first, so that the call from the destructor does nothing after an explicit one.
        m_shutdown = false;
        ShutdownComputer();
    }
}

#undef TV_MODULE
