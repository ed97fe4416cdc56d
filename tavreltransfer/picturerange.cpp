// The "Image sequence" page: first and last picture of a picture-folder
// source, the number of frames it imports, and the rescan after a new end
// is chosen. Also loads the scale, crop and pad boxes of the current source.

#include "mainwindow.h"

#include "gui/prompts.h"
#include "settings/fileops.h"

#include <QFileInfo>

#include <algorithm>

void MainWindow::updateCropPadLimits()
{
    if (m_iCurrentSource < 0 || m_iCurrentSource >= m_listSources.size())
        return;
    CMySource *source = m_listSources.at(m_iCurrentSource);
    if (source->inputCount() < 1)
        return;
    const int *scale = source->scale(0);
    const int width = scale[0];
    const int height = scale[1];
    sbPadTop->setMaximum(std::max(source->videoHeight(0), height));
    sbPadLeft->setMaximum(std::max(source->videoWidth(0), width));
    // A crop of half the picture or more would leave nothing to show.
    sbCropTop->setMaximum(std::max(0, (height - 1) / 2));
    sbCropLeft->setMaximum(std::max(0, (width - 1) / 2));
}

void MainWindow::updatePictureRange()
{
    if (m_iCurrentSource < 0 || m_iCurrentSource >= m_listSources.size())
        return;
    CMySource *source = m_listSources.at(m_iCurrentSource);
    if (source->inputCount() < 1)
        return;
    updateCropPadLimits();
    const int *scale = source->scale(0);
    const int *crop = source->crop(0);
    const int *pad = source->pad(0);
    sbWidth->setValue(scale[0]);
    sbHeight->setValue(scale[1]);
    sbCropTop->setValue(crop[1]);
    sbCropLeft->setValue(crop[0]);
    sbPadTop->setValue(pad[1]);
    sbPadLeft->setValue(pad[0]);
    if (source->sourceType(0) != QLatin1String("Picture folder")) {
        tlNbImportPicture->clear();
        leFirstPicture->clear();
        leLastPicture->clear();
        tlFirstLeftEye->setText(tr("First picture :"));
        tlLastLeftEye->setText(tr("Last picture :"));
        return;
    }
    const PictureSequence &sequence = source->pictureSequence(0);
    tlNbImportPicture->setText(tr("Application will import %1 frames").arg(sequence.pictureCount));
    leFirstPicture->setText(sequence.firstPictureFileName);
    leLastPicture->setText(sequence.lastPictureFileName);
}

void MainWindow::changePictureRange(bool first)
{
    const QString shown = first ? leFirstPicture->text() : leLastPicture->text();
    const QString folder = QFileInfo(shown).absolutePath();
    if (m_iCurrentSource < 0 || m_iCurrentSource >= m_listSources.size())
        return;
    CMySource *source = m_listSources.at(m_iCurrentSource);
    if (source->inputCount() < 1)
        return;
    // The end that is not being changed.
    QString kept = first ? source->pictureSequence(0).lastPictureFileName
                         : source->pictureSequence(0).firstPictureFileName;
    QString chosen = gui::getOpenFileName(this, tr("Choose a picture file"), shown,
        tr("Image sequence (*.%1)").arg(QFileInfo(shown).suffix()));
    if (chosen.isEmpty())
        return;
    toForwardSlashes(chosen);
    if (QFileInfo(chosen).absolutePath() != folder) {
        kept.clear();
        if (first) {
            QString title, clipId, error;
            source->input(0)->parseLocation(nullptr, title, clipId, error);
        }
    }
    const bool ok = first ? source->refreshInput(chosen, kept, true, 0) : source->refreshInput(kept, chosen, true, 0);
    if (!ok) {
        // Bring the range shown before the click back.
        if (first) {
            kept = source->pictureSequence(0).lastPictureFileName;
            source->refreshInput(shown, kept, true, 0);
        } else {
            kept = source->pictureSequence(0).firstPictureFileName;
            source->refreshInput(kept, shown, true, 0);
        }
    }
    if (source->inputCount() == 2 && m_qsMode != QLatin1String("-cpl_sendto")) {
        // The right eye may not run past the left eye's new end.
        const QString rightFirst = source->pictureSequence(1).firstPictureFileName;
        if (!source->refreshInput(rightFirst, QString(), true, 1)) {
            source->set3D(false);
            if (source->inputCount() > 1)
                source->removeInput(1);
        }
    }
    refreshCurrentSourceItem();
    updatePictureRange();
    updateEncodingOptionsView();
}

void MainWindow::on_pbChangefirstPicture_clicked()
{
    changePictureRange(true);
}

void MainWindow::on_pbChangeLastPicture_clicked()
{
    changePictureRange(false);
}
