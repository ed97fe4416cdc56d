/*
 * Sets up and tears down the conversion engine around a run. The constructor makes the work
 * folder, points the engine at the first step's inputs and gives the readers their shared settings
 * before any source is opened. It cannot return a failure, so it leaves m_ok false and a text in
 * m_errorText, and import() then stops at once.
 */
#include "mediaconvert.h"

#include "encode/encoderfactory.h"
#include "worker/workerthread.h"

#include "settings/fileops.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QDir>
#include <QFileInfo>
#include <cstdlib>

CMediaConvert::CMediaConvert(CFullTask *task, const QString &workFolder, const QString &clipFolder,
    WorkerWindow *window, CWorkerThread *owner, bool audioNeedsConverter, bool noExtraFiles,
    int passIndex)
    : m_pThread(owner), m_pWindow(window), m_pTask(task), m_audioNeedsConverter(audioNeedsConverter),
      m_workFolder(workFolder), m_clipFolder(clipFolder), m_passIndex(passIndex),
      m_noExtraFiles(noExtraFiles)
{
    // The member's own initializer leaves zeros, so the -1 that resetRunState() also uses has to
    // be filled in here.
    m_displaySlots.fill(-1);
    for (auto &parser : m_vc1Parser)
        vc1ParserInit(&parser);

    const EncoderSlotFactory factory = encodingVideoThreadFactory();
    QString dbType;
    if (task) {
        dbType = dbTypeOfProfile(task);
        // Borrowed, not copied: the task must outlive the engine's use of its inputs.
        if (CTask *first = task->taskAt(0))
            m_pInputs = &first->job.inputs;
        if (!QFileInfo(m_workFolder).isDir() && !makeFolder(m_workFolder)) {
            m_errorText = QStringLiteral("Cannot create folder ") + m_workFolder;
            m_ok = false;
        }
    }

    // The digital-cinema coders of the readers take their parameters from
    // this file when the user has put one there.
    QString paramFile = globalSettings().settingsFolder();
    // The separator is added only when the folder lacks one: "/a" and "/a/" both give
    // "/a/jp2k_settings.txt".
    paramFile += paramFile.endsWith(QLatin1Char('/')) ? QStringLiteral("jp2k_settings.txt")
                                                      : QStringLiteral("/jp2k_settings.txt");
    if (!QFileInfo(paramFile).isFile())
        paramFile.clear();

    for (CMediaFile &reader : m_reader) {
        reader.m_encodePass = m_passIndex;
        // The readers keep a pointer to the owner's flag, so the owner must outlive them.
        if (owner)
            reader.m_pCancelFlag = &owner->commandCancelFlag;
        reader.m_bNoAudio = m_audioNeedsConverter;
        reader.m_dbType = dbType;
        reader.m_paramFile = paramFile;
        // The movie library the program loaded at its start, if any.
        reader.m_pSettings = &globalSettings();
        reader.SetEncoderFactory(factory);
    }
    m_mergeReader.m_pSettings = &globalSettings();
    m_mergeReader.m_dbType = m_reader[0].m_dbType;
    m_mergeReader.SetEncoderFactory(factory);
}

CMediaConvert::~CMediaConvert()
{
    // Pairs with the malloc and calloc of startImport(); free accepts null when no run allocated
    // them.
    std::free(m_zeroBuffer);
    m_zeroBuffer = nullptr;
    std::free(m_audioBuffer);
    m_audioBuffer = nullptr;
    for (auto &parser : m_vc1Parser)
        vc1ParserFree(&parser);
}
