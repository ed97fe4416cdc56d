// Which encoding options the window offers: recomputed from the database
// type, the chosen codec and the current source after everything that can
// change the answer. The view keeps no state of its own.

#include "mainwindow.h"

#include "settings/profile.h"

namespace optionsview {

// The match is exact and case-sensitive: "JPEG 2000" does not cover "JPEG 2000 FOR QRT", so each
// variant has to be listed.
bool isOneOf(const QString &text, std::initializer_list<const char *> list)
{
    for (const char *item : list) {
        if (text == QLatin1String(item))
            return true;
    }
    return false;
}

void setShown(std::initializer_list<QWidget *> widgets, bool shown)
{
    for (QWidget *w : widgets)
        w->setVisible(shown);
}

void setEnabled(std::initializer_list<QWidget *> widgets, bool enabled)
{
    for (QWidget *w : widgets)
        w->setEnabled(enabled);
}

// Pages the window removed from the tab widget keep their index and are
// left alone.
void setPageEnabled(QTabWidget *tabs, int index, bool enabled)
{
    if (index >= 0 && index < tabs->count())
        tabs->setTabEnabled(index, enabled);
}

// Destination standards above 30 frames per second in 1080 lines.
bool isHighFrameRateStandard(int standard)
{
    // Both ends are included: 48 and 52 count, 47 and 53 do not.
    return standard >= 48 && standard <= 52;
}

} // namespace optionsview

// Works in one pass: settings that depend on the source list first, then those that depend on the
// codec, then the profile buttons and the error indicator. Some widgets are set twice and the
// later call wins, so the order of the statements matters.
void MainWindow::updateEncodingOptionsView()
{
    const QString codec = cbFormat->currentText();
    const QString dbType = m_dbManager.dbType();
    const int count = int(m_listSources.size());
    CMySource *current = m_iCurrentSource >= 0 && m_iCurrentSource < count ? m_listSources.at(m_iCurrentSource)
                                                                          : nullptr;
    // A source without inputs counts as no source, because the kind and path below are read from
    // input 0.
    if (current && current->inputCount() == 0)
        current = nullptr;
    const QString kind = current ? current->sourceType(0) : QString();
    const QString path = current ? current->fileName(0) : QString();
    // Both spellings count as a database clip here, whereas several tests further down single out
    // the one with the trailing blank.
    const bool databaseClip = kind == QLatin1String("Database") || kind == QLatin1String("Database ");
    const bool remote = kind == QLatin1String("Remote");
    bool stereo = cbStereoscopic->isChecked();

    actionRemove->setVisible(count > 1);

    optionsview::setEnabled({ cb3DMode, tl3DMode, rbIdentifiers }, stereo);
    optionsview::setEnabled({ leLeftIdentifier, leRightIdentifier }, stereo && rbIdentifiers->isChecked());
    // With an empty list the choice is open; with sources it needs stereo plus one of the two
    // radio buttons.
    cb3DaudioSel->setEnabled(count == 0 || (stereo && (rbIdentifiers->isChecked() || rbTwoInputSources->isChecked())));
    // Either condition is enough: one of the four database types with any codec, or the cinema
    // codec with any database.
    optionsview::setShown({ gb3D, gb3dAudioSelection },
        optionsview::isOneOf(dbType, { "Korvel", "Z4_HD", "QRT", "Vestaline" })
            || codec == QLatin1String("JP2K FOR DCINEMA"));
    optionsview::setShown({ tlDefaultMxfCategory, cbDefaultMxfCategory }, count == 0);
    optionsview::setShown(
        { rbTwoInputSources, tlRightEye, tlLeftEye, cbLeftEye, pbBrowseRighteye, tlUser3DKorvelWarning_3 }, count > 0);

    if (count == 0) {
        optionsview::setEnabled({ rbOddEven, rbEvenOdd }, stereo);
        // With no source loaded there is no left-eye clip that a second file could be paired with.
        optionsview::setEnabled({ rbTwoInputSources, cbLeftEye, pbBrowseRighteye }, false);
        optionsview::setEnabled({ dwProfile, dwTransfer, dwSummary }, true);
    } else {
        // A remote clip whose path contains ".krv" is treated like a database clip: its encoding
        // options are hidden. Any other remote path keeps them, and having no current source hides
        // them too.
        const bool options = current && !databaseClip && !(remote && path.contains(QLatin1String(".krv")));
        tabWidgetEncodingOptions->setVisible(options);
        dwProfile->setEnabled(options);
        gbProfileList->setVisible(options);

        if (current) {
            // Cleared first, so that the box holds just the current clip's name however often this
            // method runs.
            cbLeftEye->clear();
            cbLeftEye->addItem(current->baseFileName(0));
            // JPEG 2000 with a standard from 48 to 52 cannot stay stereoscopic; a clip with
            // standard 50, for example, gets the box unticked here.
            if (codec == QLatin1String("JPEG 2000")
                && optionsview::isHighFrameRateStandard(current->destination.m_entry.m_media.video_standard)
                && cbStereoscopic->isChecked()) {
                cbStereoscopic->setChecked(false);
                // After this call `current` may point to a source that is gone. The test below
                // therefore checks the index, then compares the pointer with the list entry, and
                // only then reads through it; keep that order.
                onOptionChanged();
                // The option change may have changed the sources.
                if (m_iCurrentSource < 0 || m_iCurrentSource >= m_listSources.size()
                    || m_listSources.at(m_iCurrentSource) != current || current->inputCount() == 0)
                    return;
                // Read again so that the lines below follow the box as it is now, not as it was on
                // entry.
                stereo = cbStereoscopic->isChecked();
            }
            // Must follow the setVisible call on gbProfileList above, which would otherwise show
            // the list again for a remote clip.
            if (optionsview::isOneOf(codec, { "JPEG 2000", "MPEG2", "UNCOMP" })) {
                if (remote)
                    gbProfileList->hide();
                else
                    gbProfileList->setEnabled(true);
            }
        }

        optionsview::setEnabled({ dwSummary, dwTransfer }, current != nullptr);
        gbTransferDestOptions->setEnabled(current && !current->destinationsEmpty());

        const bool editable = current && kind != QLatin1String("Database ");
        optionsview::setPageEnabled(tabWidgetEncodingOptions, m_iTabEncoding, editable);
        gbVideoOption->setVisible(current && !remote);
        // The stereoscopic page is set whatever its index.
        tabWidgetEncodingOptions->setTabEnabled(m_iTabStereo, editable);

        const bool pictures = current && kind == QLatin1String("Picture folder");
        // The odd/even choice applies to the pictures of a folder, so stereo alone does not enable
        // it.
        optionsview::setEnabled({ rbOddEven, rbEvenOdd }, stereo && pictures);
        rbTwoInputSources->setEnabled(stereo && current);
        // Depends on the line before it. isEnabled also reports false while a parent widget is
        // disabled, and the browse button follows that.
        pbBrowseRighteye->setEnabled(rbTwoInputSources->isEnabled() && rbTwoInputSources->isChecked());

        const bool onZ4 = path.contains(QLatin1String("tcp://"));
        optionsview::setPageEnabled(tabWidgetEncodingOptions, m_iTabScaling,
            current && !onZ4 && kind != QLatin1String("Database "));
        // When the sequence page has been removed, its group box is left alone as well.
        if (m_iTabSequence < tabWidgetEncodingOptions->count()) {
            optionsview::setPageEnabled(tabWidgetEncodingOptions, m_iTabSequence, pictures);
            gbImageSequenceOption->setVisible(pictures);
        }
        optionsview::setPageEnabled(tabWidgetEncodingOptions, m_iTabTrimming, current && onZ4);
    }

    gbTimecodeOptions->setVisible(optionsview::isOneOf(codec, { "JPEG 2000", "UNCOMP", "JPEG 2000 FOR QRT" }));
    gbSummaryProfileInformation->setVisible(current && !databaseClip);

    const QList<QTableWidgetItem *> selectedRows = lbProfile->selectedItems();
    // The text of the selected row goes along, or an empty string when nothing is selected.
    updateProfileButtons(selectedRows.isEmpty() ? QString() : selectedRows.first()->text());

    gbUser_defined_scale_and_resolution_parameters->setEnabled(
        cbScaling->currentText() == QLatin1String("User defined") && cbForceResolutionMode->currentIndex() == 0);
    cbImport2398at24->setVisible(codec == QLatin1String("JP2K FOR DCINEMA"));

    const bool mpeg2 = optionsview::isOneOf(codec, { "MPEG2 FOR DCINEMA", "MPEG2 FOR VESTALINE", "MPEG2" });
    optionsview::setShown({ tlRule, cbEncode, tlGop, cbGop, tlChroma, cbChroma }, mpeg2);
    // Locked only for MPEG2 codecs with one of these two GOP choices, whose names already state
    // the number of passes.
    cbEncode->setEnabled(
        !mpeg2 || !optionsview::isOneOf(cbGop->currentText(), { "Single Pass Closed GOP", "Dual Pass Open GOP" }));

    optionsview::setShown({ tl10bitsSupport, cb10bits }, codec == QLatin1String("UNCOMP"));
    cbConvertToXYZprime->setVisible(codec == QLatin1String("JP2K FOR DCINEMA"));

    const bool jp2kCinema = codec == QLatin1String("JP2K FOR DCINEMA");
    const bool otherCinema = optionsview::isOneOf(codec, { "MPEG2 FOR DCINEMA", "H264 FOR DCINEMA" });
    const bool unitCodec = optionsview::isOneOf(codec, { "JPEG 2000", "UNCOMP", "JPEG 2000 FOR QRT" });
    const bool cinema = jp2kCinema || otherCinema;
    // Visibility is set first and may be taken back for a remote source below. With a current
    // source the group can be seen but not used.
    gbBurnFrameNumber->setVisible(!cinema);
    if (!cinema) {
        gbBurnFrameNumber->setEnabled(!current);
        if (remote)
            gbBurnFrameNumber->hide();
    }
    // Together with the next line: "JP2K FOR DCINEMA" shows only the HD rate, "JPEG 2000" only the
    // SD rate, "MPEG2" both, and "MPEG2 FOR DCINEMA" neither.
    optionsview::setShown({ tlBitRateHd, sbBitRateHD, tlBitRateHd2 }, jp2kCinema || (!cinema && !unitCodec));
    optionsview::setShown({ tlBitRateSd, sbBitRateSD, tlBitRateSd2 }, !cinema);
    cbInterlaced->setVisible(!jp2kCinema);
    gbInterlaceOption->setVisible(!cinema && !remote);
    gbMxfOption->setVisible(cinema);

    gbInterlaceOption->setEnabled(!current || kind == QLatin1String("File"));

    if (current && kind == QLatin1String("Picture folder")) {
        gbImageSequenceOption2->setVisible(!current->is3D());
        gbFrameRate->setEnabled(false);
    } else {
        gbImageSequenceOption2->hide();
        gbFrameRate->setEnabled(true);
    }
    // isHidden reads each box's own flag, so the result holds even while the page or window is not
    // on screen; isVisible would be false then. It has to come after cbImport2398at24 is set
    // above.
    gbFrameRate->setVisible(!cbImport2398at24->isHidden() || !cbStretchFps->isHidden());

    if (current)
        sbBitRateHD->setEnabled(true);

    updateErrorIndicator();
}

// Weighs two names: that of the selected row and the one in the edit field. If either is a factory
// name, saving, deleting and editing are blocked. With a factory row selected and a new name
// typed, Add and Load are on while Save, Delete and Edit are off.
void MainWindow::updateProfileButtons(const QString &rowText)
{
    const QString dbType = m_dbManager.dbType();
    const QString name = EdProfileName->text();
    const bool selected = !lbProfile->selectedItems().isEmpty();
    const bool factoryRow = CProfileManager::isFactoryProfileName(rowText, dbType);
    const bool factoryName = CProfileManager::isFactoryProfileName(name, dbType);
    // A substring test, so "User defined 2" counts too.
    const bool userDefined = name.contains(QLatin1String("User defined"));
    const bool editing = m_bLoadingProfile;
    const bool listed = m_pCurrentProfile != nullptr;
    const bool changeable = !factoryRow && !factoryName && !userDefined;

    pbLoadProfile->setEnabled(selected && !userDefined);
    pbSetDefaultProfile->setEnabled(selected);
    pbAddProfile->setEnabled(!factoryName && !userDefined);
    pbSaveProfile->setEnabled(editing && selected && changeable);
    pbDeleteProfile->setEnabled(listed && selected && changeable);
    pbEditProfile->setEnabled(selected && changeable);
    pbImport->setEnabled(true);
    pbExport->setEnabled(true);
}
