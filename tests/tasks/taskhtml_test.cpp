// The task description of the information pane, against golden texts
// written by hand: task-type words, source labels, clip and audio-dubbing
// destinations, and which task types show no destination.

#include "tasks/task.h"
#include "testutil.h"

#include <gtest/gtest.h>

namespace taskhtml_test_unit {

using namespace tavrel::test;

namespace {

// Compares the HTML that CTask::describeHtml builds with expected text, without any window. The
// helpers create inputs with predictable names and one selected stream, and supply the fixed
// opening lines of the description. Short descriptions are spelled out in the tests; the long ones
// come from golden files. The tests vary the task type, the number and kind of inputs, and the
// destination data, and check which parts appear and in what wording.
const QString kHead = QStringLiteral("<b>Application:</b> Tavrel Version 5.2.11</b><br>");

CMyInputSource *input(const QString &file, const char *type = "File")
{
    auto *in = new CMyInputSource(file, false, QString());
    in->type = QString::fromLatin1(type);
    SourceStream s;
    s.desc = QStringLiteral("Video");
    // The selected stream produces the line "- Stream 0: Video" that the expected texts contain.
    s.selected = true;
    in->streams = { s };
    // Scale equal to the picture size: no options line.
    in->scaleWidth = in->clip.m_entry.m_media.video_width;
    in->scaleHeight = in->clip.m_entry.m_media.video_height;
    return in;
}

// The files are named /m/0.mov, /m/1.mov and so on, so the name in the output also shows the order
// of the inputs.
void addInputs(CTask &task, int n, const char *type = "File")
{
    for (int i = 0; i < n; ++i)
        task.job.addInput(input(QStringLiteral("/m/%1.mov").arg(i), type));
}

// Line feeds are removed so that a golden file can be wrapped for reading; the description itself
// must therefore contain none. A missing or empty file is reported by name here, before the
// comparison fails with a long difference.
QString golden(const QString &name)
{
    const QByteArray bytes = readAll(dataPath("tasks/golden/" + name));
    EXPECT_FALSE(bytes.isEmpty()) << name.toStdString();
    return QString::fromUtf8(bytes).remove(QLatin1Char('\n'));
}

// The words go in as they are, so a caller has to pass text that is already escaped, such as
// A&lt;b&gt;.
QString typeLine(const char *words)
{
    return QStringLiteral("<b>Task type:<font color=\"#0000ff\">%1</font></b><br>").arg(QLatin1String(words));
}

} // namespace

TEST(TaskDescription, TransferShowsSourcesOnly)
{
    CTask task;
    task.type = "Transfer";
    addInputs(task, 1);
    // Comparing the whole text also proves that nothing follows the source part.
    EXPECT_EQ(task.describeHtml().toStdString(),
        (kHead + typeLine("Transfer")
            + "<b><u>Source information:</u></b><br><b>Filename:</b> /m/0.mov<br>- Stream 0: Video<br>")
            .toStdString());
}

// A task type, the words shown for it, and whether the description goes on to a destination part.
struct TypeCase {
    const char *type;
    const char *words;
    bool destination;
};

class TaskTypes : public ::testing::TestWithParam<TypeCase>
{
};

TEST_P(TaskTypes, WordsAndDestinationPart)
{
    const TypeCase &c = GetParam();
    CTask task;
    task.type = QString::fromLatin1(c.type);
    addInputs(task, 1);
    const QString html = task.describeHtml();
    EXPECT_TRUE(html.startsWith(kHead + typeLine(c.words))) << html.toStdString();
    EXPECT_EQ(html.contains("Destination information"), c.destination) << html.toStdString();
    // The profile part depends on the destination part, and audio dubbing leaves it out even
    // though it has a destination.
    EXPECT_EQ(html.contains("Profile information"), c.destination && !task.isAudioDub()) << html.toStdString();
}

// "Mov file" and "Mov file " get the same words, but the one with the trailing space shows no
// destination, so the two decisions treat the space differently. Types without words of their own,
// such as Merge, appear as given and escaped, with a destination.
INSTANTIATE_TEST_SUITE_P(Table, TaskTypes,
    ::testing::Values(TypeCase { "Import_and_transfer", "Import then transfer", true },
        TypeCase { "Audio_dub", "Audio dubbing", true }, TypeCase { "Audio_dub_for_export", "Audio dubbing", true },
        TypeCase { "Split_3D", "Split", false }, TypeCase { "M2V file", "Export to m2v", false },
        TypeCase { "Mov file", "Export to uncompressed mov", true },
        TypeCase { "Uncompressed mov file", "Export to uncompressed mov", true },
        TypeCase { "Mov file ", "Export to uncompressed mov", false }, TypeCase { "WAV file", "Export to wav", false },
        TypeCase { "Mpeg file", "Export to mpg", false }, TypeCase { "AC3 file", "Export to ac3", false },
        TypeCase { "JPEG 2000 image sequence", "Export to jpeg2000 image sequence", false },
        TypeCase { "MXF OPatom file", "Export to mxf", false }, TypeCase { "CPL", "Export to CPL", false },
        TypeCase { "ASSET", "Export database item to specified location", false },
        TypeCase { "Digital Cinema Package", "Export database item to Digital Cinema Package (DCP)", false },
        TypeCase { "SAF", "Export to saf", false }, TypeCase { "Import", "Import", true },
        TypeCase { "Merge", "Merge", true }, TypeCase { "Database", "Database", true },
        TypeCase { "A<b>", "A&lt;b&gt;", true }),
    [](const auto &info) {
        // Test names may hold only letters, digits and underscores, so other characters become
        // underscores, and the index keeps the names unique: "A<b>" at index 20 becomes A_b__20.
        // The cast matters because isalnum is undefined for negative values.
        std::string name;
        for (const char *p = info.param.type; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name + "_" + std::to_string(info.index);
    });

TEST(TaskDescription, PluginOperationOnlyForUnknownTypes)
{
    CTask plugin;
    plugin.type = "Something";
    addInputs(plugin, 1, "Plugin");
    EXPECT_TRUE(plugin.describeHtml().startsWith(kHead + typeLine("Plugin operation")));
    // A type with words of its own wins over the plug-in input.
    plugin.type = "WAV file";
    EXPECT_TRUE(plugin.describeHtml().startsWith(kHead + typeLine("Export to wav")));

    // No input at all: no plug-in input either, and no source part.
    CTask empty;
    empty.type = "Something";
    EXPECT_TRUE(empty.describeHtml().startsWith(kHead + typeLine("Something") + "<b><u>Destination information:"));
}

TEST(TaskDescription, SourceLabels)
{
    // Two inputs are the special case: Import calls them left and right eye, while Transfer and
    // Import_and_transfer number them. A single input has no label, and three Import inputs are
    // numbered again.
    struct {
        const char *type;
        int inputs;
        QStringList labels;
    } cases[] = {
        { "Import", 1, {} },
        { "Import", 2, { "<u><b>Left eye</b></u><br>", "<u><b>Right eye</b></u><br>" } },
        { "Import_and_transfer", 2, { "<u><b>[Source 1]</b></u><br>", "<u><b>[Source 2]</b></u><br>" } },
        { "Transfer", 2, { "<u><b>[Source 1]</b></u><br>", "<u><b>[Source 2]</b></u><br>" } },
        { "Import", 3,
            { "<u><b>[Source 1]</b></u><br>", "<u><b>[Source 2]</b></u><br>", "<u><b>[Source 3]</b></u><br>" } },
    };
    for (const auto &c : cases) {
        CTask task;
        task.type = c.type;
        addInputs(task, c.inputs);
        const QString html = task.describeHtml();
        QString expected = "<b><u>Source information:</u></b><br>";
        // QStringList::value returns an empty string past the end, so the row without labels needs
        // no branch.
        for (int i = 0; i < c.inputs; ++i)
            expected += c.labels.value(i) + QStringLiteral("<b>Filename:</b> /m/%1.mov<br>- Stream 0: Video<br>").arg(i);
        EXPECT_TRUE(html.contains(expected)) << c.type << " " << c.inputs << "\n" << html.toStdString();
        // Labels open with <u><b> and the headings with <b><u>, so this count finds labels alone
        // and catches surplus ones.
        EXPECT_EQ(html.count("<u><b>"), c.labels.size()) << c.type << " " << c.inputs;
    }
}

TEST(TaskDescription, ClipDestinationOfPluginImport)
{
    CTask task;
    task.type = "Import";
    CMyInputSource *in = input("/tmp/plugin", "Plugin");
    in->baseFile = "Plug<in>";
    task.job.addInput(in);
    // The ampersand has to be escaped, and %3 would be mistaken for a place marker if the title
    // were inserted before a later QString::arg call.
    task.job.title = "Tom & Jerry %3";
    QString id = "TJ";
    task.job.setClipId(id);
    task.job.destination.m_category = "trailer";
    task.job.destination.m_entry.m_media.priority = 7;
    task.job.destination.m_entry.m_media.validity = "2027/01/01";
    task.job.setMediaInfos(1920, 1080, 30000, 1001, -1, 1, 1);
    task.destFolder = "/out/folder";
    task.job.profile.m_name = "Pro<file>";
    // The profile part is taken from toHtml, so the golden file covers what stands before it.
    EXPECT_EQ(task.describeHtml().toStdString(),
        (golden("describe_plugin_import.html") + task.job.profile.toHtml(true)).toStdString());

    // Only a plug-in input shows the destination folder; a known standard its name.
    in->type = "File";
    task.job.destination.m_entry.m_media.video_standard = 33;
    const QString html = task.describeHtml();
    EXPECT_FALSE(html.contains("Destination folder"));
    EXPECT_TRUE(html.contains("<b>Video standard:</b> 2K 24p<br>"));
}

TEST(TaskDescription, AudioDubbingTracks)
{
    CTask task;
    task.type = "Audio_dub";
    task.job.addInput(input("/m/a.mov"));
    CAudioDubbing &dub = task.job.audioDubbing;
    dub.addEndSilence = 1;
    // Track 1 of the first pair is left unset, the second pair starts with silence that has no
    // file, and its audio file name holds an ampersand. One description thus covers a skipped
    // track, a silent one and escaping.
    dub.pairs.resize(2);
    dub.pairs[0].track[0].used = true;
    dub.pairs[0].track[0].type = AUDIO_DUB_AUDIO;
    dub.pairs[0].track[0].file = "/a/one.wav";
    dub.pairs[0].track[0].trackPos = 1;
    dub.pairs[1].track[0].used = true;
    dub.pairs[1].track[0].type = AUDIO_DUB_SILENCE;
    dub.pairs[1].track[1].used = true;
    dub.pairs[1].track[1].type = AUDIO_DUB_AUDIO;
    dub.pairs[1].track[1].file = "/a/t&wo.wav";
    dub.pairs[1].track[1].trackPos = 0;
    EXPECT_EQ(task.describeHtml().toStdString(), golden("describe_audio_dub.html").toStdString());
}

} // namespace taskhtml_test_unit
