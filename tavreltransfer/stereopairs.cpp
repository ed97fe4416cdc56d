// The "Stereoscopic options" page: the 3D check box, the method, the eye
// identifiers, the right-eye choice, the 3D mode and the eye whose audio is
// imported. The settings land in the source's profile when the options are
// gathered; building and checking the pair is the source's own work.

#include "mainwindow.h"

#include "gui/prompts.h"
#include "settings/fileops.h"

#include <QFileInfo>

namespace stereopairs_impl {

CMySource *stereoCurrentSource(const QList<CMySource *> &sources, int current)
{
    if (current < 0 || current >= sources.size())
        return nullptr;
    CMySource *source = sources.at(current);
    return source->inputCount() > 0 ? source : nullptr;
}

} // namespace stereopairs_impl

void MainWindow::on_cbStereoscopic_clicked()
{
    CMySource *source = stereopairs_impl::stereoCurrentSource(m_listSources, m_iCurrentSource);
    if (cbStereoscopic->isChecked()) {
        // A pair carries no alpha picture.
        if (cbImportAlpha->isChecked())
            cbImportAlpha->setChecked(false);
        if (source && source->profile.m_audioSide == 1)
            source->unselectAudioStreams(0);
    } else if (source) {
        source->set3D(false);
        pbBrowseRighteye->setText(tr("Browse..."));
    }
    onOptionChanged();
    refreshCurrentSourceItem();
}

void MainWindow::gb3D_clicked(int id)
{
    CMySource *source = stereopairs_impl::stereoCurrentSource(m_listSources, m_iCurrentSource);
    if (!source || id == source->profile.m_dual3dMethod)
        return;
    source->set3D(false);
    pbBrowseRighteye->setText(tr("Browse..."));
    onOptionChanged();
    refreshCurrentSourceItem();
}

void MainWindow::identifierEdited(bool left)
{
    QLineEdit *field = left ? leLeftIdentifier : leRightIdentifier;
    if (field->text().isEmpty())
        field->setText(left ? QStringLiteral("LEFT") : QStringLiteral("RIGHT"));
    CMySource *source = stereopairs_impl::stereoCurrentSource(m_listSources, m_iCurrentSource);
    if (source && source->inputCount() == 2 && m_qsMode != QLatin1String("-cpl_sendto")) {
        const QString &stored = left ? source->profile.m_leftIdentifier : source->profile.m_rightIdentifier;
        if (field->text() == stored)
            return;
        source->removeInput(1);
        source->set3D(false);
    }
    // Stores the identifier; with the identifier method its check looks for
    // the right eye again under the new names.
    onOptionChanged();
    updateEncodingOptionsView();
    refreshCurrentSourceItem();
}

void MainWindow::on_leLeftIdentifier_editingFinished()
{
    identifierEdited(true);
}

void MainWindow::on_leRightIdentifier_editingFinished()
{
    identifierEdited(false);
}

void MainWindow::on_pbBrowseRighteye_clicked()
{
    CMySource *source = stereopairs_impl::stereoCurrentSource(m_listSources, m_iCurrentSource);
    if (!source)
        return;
    const bool pictures = source->sourceType(0) == QLatin1String("Picture folder");
    const QFileInfo left(pictures ? source->pictureSequence(0).firstPictureFileName : source->fileName(0));
    QString chosen = gui::getOpenFileName(this, pictures ? tr("Choose a picture file") : tr("Choose a video file"),
        left.absolutePath(), tr("video file (*.%1)").arg(left.suffix()));
    if (chosen.isEmpty())
        return;
    toForwardSlashes(chosen);
    pbBrowseRighteye->setText(tr("[Browse...] %1").arg(chosen));
    source->set3D(false);
    auto *right = new CMyInputSource(chosen, false, QString());
    source->addInput(right);
    {
        QString title, clipId, error;
        right->parseLocation(nullptr, title, clipId, error);
    }
    // In the playlist mode an earlier right eye stays: the new one is last.
    const int index = source->inputCount() - 1;
    if (pictures) {
        if (!source->refreshInput(chosen, QString(), true, index))
            source->set3D(false);
    } else {
        source->analyse(QString(), false, index);
    }
    const bool rightAudio = source->profile.m_audioSide == 1;
    const bool hasRight = source->inputCount() > 1;
    if (rightAudio) {
        source->unselectAudioStreams(0);
        if (hasRight)
            source->selectAllAudioStreams(source->inputCount() - 1);
    } else {
        if (hasRight)
            source->unselectAudioStreams(source->inputCount() - 1);
        source->selectAllAudioStreams(0);
    }
    source->check();
    source->check3D();
    onOptionChanged();
    refreshCurrentSourceItem();
}

void MainWindow::on_cb3DMode_activated(int)
{
    onOptionChanged();
    refreshCurrentSourceItem();
}

void MainWindow::on_cb3DaudioSel_activated(int index)
{
    CMySource *source = stereopairs_impl::stereoCurrentSource(m_listSources, m_iCurrentSource);
    if (!source)
        return;
    if (source->inputCount() == 2) {
        const int from = index == 0 ? 1 : 0;
        const int to = index == 0 ? 0 : 1;
        if (source->unselectAudioStreams(from))
            source->selectAllAudioStreams(to);
    }
    onOptionChanged();
    refreshCurrentSourceItem();
}
