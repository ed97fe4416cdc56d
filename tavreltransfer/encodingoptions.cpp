// The encoding options of the profile dock as a profile: gathering the
// pages into a profile, showing a profile in them, the rules that tie one
// option to another, and the option change that stores the pages into the
// current source.

#include "mainwindow.h"

#include "media/thumbnail.h"
#include "settings/utils.h"

#include <QSignalBlocker>

namespace encodingoptions {

// The text serves twice: as the profile name for options that belong to no listed profile, and as
// the scaling entry under which sizes, crop and pad are stored. The task hand-off compares profile
// names with its own copy of these words, so both must change together.
const QString kUserDefined = QStringLiteral("User defined");

// Whole strings are compared with case, so "MPEG2" does not match "MPEG2 FOR DCINEMA" and each
// codec must be listed in full.
bool isOneOf(const QString &text, std::initializer_list<const char *> list)
{
    for (const char *item : list) {
        if (text == QLatin1String(item))
            return true;
    }
    return false;
}

// The GOP structures that are encoded in every case.
bool isLongGop(const QString &gop)
{
    return isOneOf(gop, { "Single Pass Closed GOP", "Dual Pass Open GOP" });
}

// An index the box cannot show leaves the stored value alone.
int indexOr(const QComboBox *box, int stored)
{
    // A combo box with nothing selected reports -1, which must not reach the profile: with 4
    // stored and index -1 the result is 4, with index 0 it is 0.
    return box->currentIndex() >= 0 ? box->currentIndex() : stored;
}

void setRange(QSpinBox *box, int minimum, int maximum, int step)
{
    // A spin box cuts its value to the range, so callers set the range before the value: 250 put
    // into a box still limited to 10 to 80 would end as 80. The cut itself also sends
    // valueChanged.
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
}

// Field rates of a picture sequence and the frame rate an interlaced
// sequence has instead.
QString interlacedFrameRate(const QString &rate)
{
    static const struct {
        const char *field;
        const char *frame;
    } rates[] = { { "50", "25" }, { "47.95", "23.98" }, { "48", "24" }, { "59.94", "29.97" }, { "60", "30" } };
    // "59.94" gives "29.97", while "25" is no field rate and comes back as it is. No result is
    // itself listed as a field rate, so converting twice changes nothing more.
    for (const auto &r : rates) {
        if (rate == QLatin1String(r.field))
            return QLatin1String(r.frame);
    }
    return rate;
}

} // namespace encodingoptions

// Reads the pages into the given profile. Without a name it returns false before touching
// anything. Values that the pages cannot supply keep what the caller's profile already held, so
// the starting content of that profile matters.
bool MainWindow::gatherProfile(CProfile &profile)
{
    const QString name = EdProfileName->text();
    if (name.isEmpty())
        return false;
    profile.m_name = name;
    profile.m_isDefault = false;

    const QString codec = cbFormat->currentText();
    profile.m_videoCodec = codec;
    // These two codecs get format 2 whatever the box shows. The box has just two form entries, 0
    // and 1, so 2 never comes from it, and showProfile leaves the box alone when it meets a 2.
    if (codec == QLatin1String("MPEG2") || codec == QLatin1String("UNCOMP"))
        profile.m_mxfPackagingFormat = 2;
    else
        profile.m_mxfPackagingFormat = encodingoptions::indexOr(cbMXFpackaging, profile.m_mxfPackagingFormat);
    profile.m_mxfDefaultCategory = cbDefaultMxfCategory->currentText();
    profile.m_sdBitrate = sbBitRateSD->value();
    profile.m_hdBitrate = sbBitRateHD->value();
    profile.m_gop = cbGop->currentText();
    // The profile counts from 1 and the box from 0: the first entry is stored as 1, anything else
    // as 2. showProfile subtracts the 1 again.
    profile.m_chroma = cbChroma->currentIndex() == 0 ? 1 : 2;
    profile.m_rule = encodingoptions::indexOr(cbEncode, profile.m_rule);
    profile.m_tenBitsSupport = cb10bits->currentIndex() == 1;
    profile.m_dropFrameTimecode = cbTimeCodeDrop->isChecked();
    profile.m_convertProgToInterlaced = cbConvertToInterlace->isChecked();
    profile.m_importIntegerRatesAsNtsc = cbStretchFps->isChecked();
    profile.m_import2398At24 = cbImport2398at24->isChecked();
    profile.m_convertToXyzPrim = cbConvertToXYZprime->isChecked();

    profile.m_scaling = cbScaling->currentText();
    // Under any other scaling the size, crop and pad already in the profile stay, because the spin
    // boxes then hold numbers that do not belong to it.
    if (profile.m_scaling == encodingoptions::kUserDefined) {
        profile.m_resizeWidth = sbWidth->value();
        profile.m_resizeHeight = sbHeight->value();
        profile.m_crop.left = sbCropLeft->value();
        profile.m_crop.top = sbCropTop->value();
        profile.m_pad.left = sbPadLeft->value();
        profile.m_pad.top = sbPadTop->value();
    }
    profile.m_forceResolution = encodingoptions::indexOr(cbForceResolutionMode, profile.m_forceResolution);

    profile.m_frameRate = cbFormat_2->currentText();
    profile.m_interlaced = cbInterlaced->isChecked();
    profile.m_preserveAlphaChannel = cbImportAlpha->isChecked();

    profile.m_useIdentifiers = cbStereoscopic->isChecked();
    if (profile.m_useIdentifiers) {
        profile.m_audioSide = encodingoptions::indexOr(cb3DaudioSel, profile.m_audioSide);
        // The stored numbers are also the button ids that showProfile looks up in buttonGroup, so
        // both sides must agree. Odd/even is 2 and even/odd is 1. With no button checked the
        // stored method stays.
        if (rbIdentifiers->isChecked()) {
            profile.m_dual3dMethod = 0;
            profile.m_leftIdentifier = leLeftIdentifier->text();
            profile.m_rightIdentifier = leRightIdentifier->text();
        } else if (rbOddEven->isChecked()) {
            profile.m_dual3dMethod = 2;
        } else if (rbEvenOdd->isChecked()) {
            profile.m_dual3dMethod = 1;
        } else if (rbTwoInputSources->isChecked()) {
            profile.m_dual3dMethod = 3;
        }
        // Any value but 0 is top/bottom, stored as 1.
        const int packing = cb3DMode->currentIndex();
        if (packing >= 0)
            profile.m_korvelMode = packing;
    } else {
        // Without stereo the identifiers return to fixed defaults, so text left in the disused
        // fields is not stored. The pairing method is not reset here; onOptionChanged does that on
        // the source.
        profile.m_audioSide = 0;
        profile.m_leftIdentifier = QStringLiteral("LEFT");
        profile.m_rightIdentifier = QStringLiteral("RIGHT");
    }

    profile.m_leadingTrailingFrameType = encodingoptions::indexOr(cbFrameType, profile.m_leadingTrailingFrameType);
    profile.m_leadingTrailingDuration = sbDuration->value();
    profile.m_leadingTrailingFramePos = encodingoptions::indexOr(cbPosition, profile.m_leadingTrailingFramePos);
    profile.m_leadingTrailingFrameFile = edLeadTrailFrameLocation->text();
    profile.m_burnFrameNumber = cbBurnFrameNumber->isChecked();
    return true;
}

// Puts a profile into the pages, the reverse of gatherProfile. A null profile changes no widget
// and returns false, but it still clears the applying flag so that later edits are not ignored.
bool MainWindow::showProfile(const CProfile *profile)
{
    if (!profile) {
        m_bApplyingProfile = false;
        return false;
    }

    // Only the row is shown here: its selection signal would apply the
    // listed profile over the one being shown.
    {
        const QSignalBlocker block(lbProfile);
        // The search covers all columns, so a comment or codec cell with the same text could match
        // too; only a hit in column 0 is a profile name. With no hit the selection stays as it
        // was.
        const QList<QTableWidgetItem *> rows = lbProfile->findItems(profile->m_name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        QTableWidgetItem *first = nullptr;
        for (QTableWidgetItem *item : rows) {
            if (item->column() == 0) {
                first = item;
                break;
            }
        }
        if (first) {
            for (QTableWidgetItem *item : lbProfile->selectedItems()) {
                if (item != first)
                    item->setSelected(false);
            }
            if (!first->isSelected())
                first->setSelected(true);
        }
    }

    // Setting spin boxes below sends valueChanged, whose slots end in onOptionChanged. While this
    // flag is set that method returns at once, so a half-filled form is not gathered over the
    // current source. Every way out after this line must clear the flag, or later edits by the
    // user would be ignored.
    m_bApplyingProfile = true;

    EdProfileName->setText(profile->m_name);
    // A long name shows from its start.
    EdProfileName->setCursorPosition(0);
    teProfileComments->setHtml(m_profileManager.describeProfile(profile));

    const QString codec = profile->m_videoCodec;
    if (codec == QLatin1String("JP2K FOR DCINEMA")) {
        // The SD rate follows the HD rate for this codec; both need the
        // codec's range or a rate above 80 would be cut on the way back.
        encodingoptions::setRange(sbBitRateHD, 5, 500, 1);
        encodingoptions::setRange(sbBitRateSD, 5, 500, 1);
        sbBitRateSD->setValue(profile->m_sdBitrate);
        sbBitRateHD->setValue(profile->m_hdBitrate);
    } else if (encodingoptions::isOneOf(codec, { "MPEG2 FOR DCINEMA", "H264 FOR DCINEMA" })) {
        // For these codecs the rate is fixed at 80 and the profile's own rates are not shown. The
        // next gathering therefore stores 80 for both.
        encodingoptions::setRange(sbBitRateSD, 10, 80, 10);
        encodingoptions::setRange(sbBitRateHD, 10, 80, 10);
        sbBitRateSD->setValue(80);
        sbBitRateHD->setValue(80);
    } else if (encodingoptions::isOneOf(codec,
                   { "MPEG2", "MPEG2 FOR VESTALINE", "H264 FOR VESTALINE", "VC-1 FOR VESTALINE" })) {
        encodingoptions::setRange(sbBitRateSD, 10, 80, 10);
        encodingoptions::setRange(sbBitRateHD, 10, 80, 10);
        sbBitRateSD->setValue(profile->m_sdBitrate);
        sbBitRateHD->setValue(profile->m_hdBitrate);
    } else {
        // The ranges set for the database type stay; the rates are the
        // profile's, or gathering would store the previous profile's.
        sbBitRateSD->setValue(profile->m_sdBitrate);
        sbBitRateHD->setValue(profile->m_hdBitrate);
    }

    // A value the profile does not know is shown as the format it codes.
    cbChroma->setCurrentIndex(profile->chromaFormat() - 1);
    setComboText(cbGop, profile->m_gop);
    cbEncode->setCurrentIndex(profile->m_rule);
    cb10bits->setCurrentIndex(profile->m_tenBitsSupport ? 1 : 0);
    setComboText(cbFormat, codec);
    // Runs after the codec is in the box, because it reads the box and not the profile. False
    // keeps it from replacing the rates just set with the codec's defaults.
    applyCodecChange(false);

    setComboText(cbFormat_2, profile->m_frameRate);
    cbInterlaced->setChecked(profile->m_interlaced);
    cbConvertToInterlace->setChecked(profile->m_convertProgToInterlaced);
    cbImportAlpha->setChecked(profile->m_preserveAlphaChannel);

    cbFrameType->setCurrentIndex(profile->m_leadingTrailingFrameType);
    const bool blackFrame = profile->m_leadingTrailingFrameType == 0;
    if (blackFrame)
        pixLeadtrailFrame->setPixmap(QPixmap(QStringLiteral(":/images/picture.png")));
    pbSetLeadFrameLocation->setEnabled(!blackFrame);
    edLeadTrailFrameLocation->setEnabled(!blackFrame);
    cbPosition->setCurrentIndex(profile->m_leadingTrailingFramePos);
    sbDuration->setValue(profile->m_leadingTrailingDuration);
    edLeadTrailFrameLocation->setText(profile->m_leadingTrailingFrameFile);
    if (profile->m_leadingTrailingFrameType == 1) {
        CThumbnail maker;
        QImage picture;
        // The picture is tested after the call that fills it. A file that gives no thumbnail, or
        // an empty one, shows the stock picture, so the preview of an earlier profile does not
        // remain.
        if (maker.getThumbnail(profile->m_leadingTrailingFrameFile, picture, QStringLiteral("File"), 128, nullptr,
                nullptr)
            && !picture.isNull()) {
            pixLeadtrailFrame->setPixmap(QPixmap::fromImage(
                picture.scaled(pixLeadtrailFrame->size(), Qt::KeepAspectRatio, Qt::FastTransformation)));
        } else {
            pixLeadtrailFrame->setPixmap(QPixmap(QStringLiteral(":/images/picture.png")));
        }
    }

    cbConvertToXYZprime->setChecked(profile->m_convertToXyzPrim);
    if (profile->m_mxfPackagingFormat != 2)
        cbMXFpackaging->setCurrentIndex(profile->m_mxfPackagingFormat);
    setComboText(cbDefaultMxfCategory, profile->m_mxfDefaultCategory);
    // The scaling must be in the box before the spin boxes change: applyGeometryValue, run by
    // their signals, copies a value into the source's profile only while the box says user
    // defined.
    setComboText(cbScaling, profile->m_scaling);
    if (profile->m_scaling == encodingoptions::kUserDefined) {
        sbWidth->setValue(profile->m_resizeWidth);
        sbHeight->setValue(profile->m_resizeHeight);
        sbCropLeft->setValue(profile->m_crop.left);
        sbCropTop->setValue(profile->m_crop.top);
        sbPadLeft->setValue(profile->m_pad.left);
        sbPadTop->setValue(profile->m_pad.top);
    }
    cbForceResolutionMode->setCurrentIndex(profile->m_forceResolution);
    cbStretchFps->setChecked(profile->m_importIntegerRatesAsNtsc);
    cbImport2398at24->setChecked(profile->m_import2398At24);
    cbTimeCodeDrop->setChecked(profile->m_dropFrameTimecode);

    // These modes show stereo as off even when the profile uses identifiers. The profile itself is
    // not altered, but a later gathering reads the unchecked box.
    const bool noPairs = encodingoptions::isOneOf(m_qsMode, { "-db_sendto", "-cpl_sendto", "-db_split", "-db_duplicate" });
    cbStereoscopic->setChecked(noPairs ? false : profile->m_useIdentifiers);

    if (profile->m_useIdentifiers) {
        // The lookup gives null for a method that has no button, and then the earlier choice stays
        // checked.
        if (QAbstractButton *button = buttonGroup->button(profile->m_dual3dMethod))
            button->setChecked(true);
    }
    const CMySource *current = m_iCurrentSource >= 0 && m_iCurrentSource < m_listSources.size()
        ? m_listSources.at(m_iCurrentSource)
        : nullptr;
    if (profile->m_useIdentifiers && profile->m_dual3dMethod == 3 && current && current->inputCount() == 2)
        pbBrowseRighteye->setText(QStringLiteral("[Browse...] %1").arg(current->fileName(1)));
    else
        pbBrowseRighteye->setText(QStringLiteral("Browse..."));

    leLeftIdentifier->setText(profile->m_leftIdentifier);
    leRightIdentifier->setText(profile->m_rightIdentifier);
    cb3DaudioSel->setCurrentIndex(profile->m_audioSide);
    cb3DMode->setCurrentIndex(profile->korvelPacking());
    cbBurnFrameNumber->setChecked(profile->m_burnFrameNumber);

    m_bApplyingProfile = false;
    return true;
}

// The common end of the option slots: it settles the profile name, gathers the pages, hands the
// result to the current source and refreshes the views. Slots adjust dependent options before
// calling it, since it reads the widgets as they are at that moment.
void MainWindow::onOptionChanged()
{
    if (m_bApplyingProfile || !m_bInitDone)
        return;

    // Options are never stored without a name: an empty field stands for
    // the options of no listed profile.
    if (EdProfileName->text().isEmpty())
        EdProfileName->setText(encodingoptions::kUserDefined);

    // A change by hand means the options no longer equal the listed profile, so the link to it is
    // dropped and a listed name becomes "User defined". A name not in the list stays, and the
    // hand-off can later offer to save it. This precedes gathering so that the new name is the one
    // gathered.
    if (!m_bLoadingProfile) {
        m_pCurrentProfile = nullptr;
        lbProfile->clearSelection();
        teProfileComments->clear();
        const QString name = EdProfileName->text();
        if (name != encodingoptions::kUserDefined
            && !lbProfile->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
            EdProfileName->setText(encodingoptions::kUserDefined);
    }

    QString noType;
    QString noCodec;
    const bool hasCurrent = m_iCurrentSource >= 0 && m_iCurrentSource < m_listSources.size();
    if (!hasCurrent) {
        if (m_listSources.isEmpty()) {
            CProfile gathered(noType, noCodec);
            // The result needs no test, as the name field was filled above and an empty name is
            // the one case that fails.
            gatherProfile(gathered);
            teProfileComments->setHtml(m_profileManager.describeProfile(&gathered));
        } else {
            teProfileComments->clear();
        }
    } else {
        CMySource *source = m_listSources.at(m_iCurrentSource);
        CProfile gathered(noType, noCodec);
        gatherProfile(gathered);
        if (cbStereoscopic->isChecked()) {
            // The source still holds its earlier pairing method here. If the method changed, the
            // second input was chosen under the old one and is dropped before the source is
            // checked.
            if (source->profile.m_dual3dMethod != gathered.m_dual3dMethod)
                source->removeInput(1);
        } else {
            source->profile.m_dual3dMethod = 0;
            source->set3D(false);
        }
        source->check(&gathered);
        teProfileComments->setHtml(m_profileManager.describeProfile(&gathered));
    }

    updateEncodingOptionsView();
    updateSummary();
}

// Applies what follows from the codec in the box. With userAction true it also sets the codec's
// default rates; showProfile passes false because it has set the profile's rates itself.
void MainWindow::applyCodecChange(bool userAction)
{
    const QString codec = cbFormat->currentText();
    CMySource *current = m_iCurrentSource >= 0 && m_iCurrentSource < m_listSources.size()
        ? m_listSources.at(m_iCurrentSource)
        : nullptr;
    // Picking the codec the current source already has ends here, so rates the user has tuned are
    // not put back to the defaults.
    if (current && current->profile.m_videoCodec == codec)
        return;

    const bool jp2kCinema = codec == QLatin1String("JP2K FOR DCINEMA");
    cbForceResolutionMode->setEnabled(jp2kCinema);
    if (!jp2kCinema && cbForceResolutionMode->currentIndex() != 0)
        cbForceResolutionMode->setCurrentIndex(0);

    // These codecs are not combined with stereo. The box is unchecked along with the source,
    // otherwise the gathering at the end would turn stereo on again.
    if (current && cbStereoscopic->isChecked()
        && encodingoptions::isOneOf(codec, { "MPEG2 FOR DCINEMA", "H264 FOR DCINEMA", "UNCOMP" })) {
        cbStereoscopic->setChecked(false);
        current->set3D(false);
        current->removeInput(1);
        refreshCurrentSourceItem();
    }

    const bool korvel = codec == QLatin1String("MPEG2");
    cb3DMode->setVisible(korvel);
    tl3DMode->setVisible(korvel);

    if (userAction) {
        if (jp2kCinema) {
            // The wider range comes first, or 250 would be cut to the old maximum. SD then copies
            // HD, so both end at 250.
            encodingoptions::setRange(sbBitRateHD, 5, 500, 1);
            encodingoptions::setRange(sbBitRateSD, 5, 500, 1);
            sbBitRateHD->setValue(250);
            sbBitRateSD->setValue(sbBitRateHD->value());
        } else if (encodingoptions::isOneOf(codec, { "MPEG2 FOR DCINEMA", "H264 FOR DCINEMA" })) {
            if (sbBitRateHD->value() != 80) {
                encodingoptions::setRange(sbBitRateSD, 10, 80, 10);
                encodingoptions::setRange(sbBitRateHD, 10, 80, 10);
                sbBitRateHD->setValue(80);
            }
            sbBitRateSD->setValue(sbBitRateHD->value());
        }
    }

    onOptionChanged();
}

// QComboBox sends activated for a pick by the user and not for setCurrentIndex, so showing a
// profile does not come through here.
void MainWindow::on_cbFormat_activated(int)
{
    applyCodecChange(true);
}

void MainWindow::on_cbMXFpackaging_activated(int)
{
    // For these codecs the first packaging entry is the only choice, so another pick is put back
    // before it is stored.
    if (encodingoptions::isOneOf(cbFormat->currentText(),
            { "MPEG2 FOR DCINEMA", "MPEG2 FOR VESTALINE", "H264 FOR VESTALINE", "VC-1 FOR VESTALINE",
                "H264 FOR DCINEMA" }))
        cbMXFpackaging->setCurrentIndex(0);
    onOptionChanged();
}

void MainWindow::on_cbGop_activated(int)
{
    // Long GOP structures go with encoding rule 1, so the rule follows the structure before both
    // are gathered.
    if (encodingoptions::isLongGop(cbGop->currentText()))
        cbEncode->setCurrentIndex(1);
    onOptionChanged();
}

void MainWindow::on_cbEncode_activated(int index)
{
    // The first condition that holds decides. Burning the frame number gives 1 for any pick.
    // Otherwise, picking 0 with a duration of 24 gives 2, and picking 2 with "Dual Pass Open GOP"
    // gives 1.
    int rule = index;
    if (cbBurnFrameNumber->isChecked())
        rule = 1;
    else if (index == 0 && sbDuration->value() != 0)
        rule = 2;
    else if (encodingoptions::isLongGop(cbGop->currentText()))
        rule = 1;
    cbEncode->setCurrentIndex(rule);
    onOptionChanged();
}

void MainWindow::on_sbDuration_valueChanged(int value)
{
    // Added leading or trailing frames rule out encoding rule 0. setValue sends this signal too,
    // and showProfile sets the rule before the duration, so a shown profile is held to the same
    // rule.
    if (value != 0 && cbEncode->currentIndex() == 0)
        cbEncode->setCurrentIndex(2);
    onOptionChanged();
}

void MainWindow::on_cbImportAlpha_clicked()
{
    // Alpha import and stereo exclude each other, and the option just clicked wins.
    // onOptionChanged then takes the source out of 3D.
    if (cbImportAlpha->isChecked() && cbStereoscopic->isChecked())
        cbStereoscopic->setChecked(false);
    onOptionChanged();
}

void MainWindow::on_cbFormat_2_activated(int)
{
    if (cbInterlaced->isChecked()) {
        const QString rate = encodingoptions::interlacedFrameRate(cbFormat_2->currentText());
        if (rate != cbFormat_2->currentText())
            setComboText(cbFormat_2, rate);
    }
    onOptionChanged();
}

void MainWindow::on_cbInterlaced_clicked()
{
    // Ticking turns "50" into "25" at once. Unticking does not bring "50" back, as the conversion
    // runs one way.
    on_cbFormat_2_activated(cbFormat_2->currentIndex());
}

void MainWindow::on_cbForceResolutionMode_activated(int index)
{
    // A forced resolution needs a scaling that can fit the picture to it, so the two entries that
    // cannot are replaced by "Aspect".
    if (index != 0
        && (cbScaling->currentText() == QLatin1String("No Scaling")
            || cbScaling->currentText() == encodingoptions::kUserDefined))
        setComboText(cbScaling, QStringLiteral("Aspect"));
    onOptionChanged();
    // Show the source's stored options again, its user-defined values included.
    setCurrentSource(m_iCurrentSource, true);
}

void MainWindow::on_cbScaling_activated(int)
{
    const QString scaling = cbScaling->currentText();
    if (scaling == QLatin1String("No Scaling")) {
        cbForceResolutionMode->setCurrentIndex(0);
    } else if (scaling == encodingoptions::kUserDefined) {
        // User-defined values belong to a source. With an empty list the box moves to entry 2
        // instead, before the options are gathered.
        if (m_listSources.isEmpty())
            cbScaling->setCurrentIndex(2);
        cbForceResolutionMode->setCurrentIndex(0);
    }
    onOptionChanged();
    setCurrentSource(m_iCurrentSource, true);
}

// Writes one spin box value into the current source's inputs, and under user-defined scaling into
// its profile as well. Without a source or input it goes straight to onOptionChanged.
void MainWindow::applyGeometryValue(GeometryValue which, int value)
{
    CMySource *source = m_iCurrentSource >= 0 && m_iCurrentSource < m_listSources.size()
        ? m_listSources.at(m_iCurrentSource)
        : nullptr;
    if (source && source->inputCount() > 0) {
        // Scale is width, height; crop and pad are left, top, right, bottom,
        // and the right and bottom values mirror the left and top ones.
        auto values = [&](int input) -> int * {
            switch (which) {
            case GeometryValue::ScaleWidth:
            case GeometryValue::ScaleHeight:
                return source->scale(input);
            case GeometryValue::CropLeft:
            case GeometryValue::CropTop:
                return source->crop(input);
            case GeometryValue::PadLeft:
            case GeometryValue::PadTop:
                break;
            }
            return source->pad(input);
        };
        const bool vertical = which == GeometryValue::ScaleHeight || which == GeometryValue::CropTop
            || which == GeometryValue::PadTop;
        const bool mirrored = which != GeometryValue::ScaleWidth && which != GeometryValue::ScaleHeight;
        const int first = vertical ? 1 : 0;
        // An unchanged value skips the writing and the preview. This matters when the boxes are
        // filled from values the source already has.
        if (values(0)[first] != value) {
            int inputs = 1;
            if (source->inputCount() == 2 && m_qsMode != QLatin1String("-cpl_sendto"))
                inputs = 2;
            for (int i = 0; i < inputs; ++i) {
                // A crop top of 20 goes to index 1 and, mirrored, to index 3; a width goes to
                // index 0 alone, since scale has no second pair.
                values(i)[first] = value;
                if (mirrored)
                    values(i)[first + 2] = value;
            }
            if (cbScaling->currentText() == encodingoptions::kUserDefined) {
                CProfile &p = source->profile;
                switch (which) {
                case GeometryValue::ScaleWidth:
                    p.m_resizeWidth = value;
                    break;
                case GeometryValue::ScaleHeight:
                    p.m_resizeHeight = value;
                    break;
                case GeometryValue::CropLeft:
                    p.m_crop.left = value;
                    break;
                case GeometryValue::CropTop:
                    p.m_crop.top = value;
                    break;
                case GeometryValue::PadLeft:
                    p.m_pad.left = value;
                    break;
                case GeometryValue::PadTop:
                    p.m_pad.top = value;
                    break;
                }
            }
            // A new scale moves the crop and pad limits.
            if (!mirrored)
                updateCropPadLimits();
            updateOutputPreview();
        }
    }
    onOptionChanged();
}

void MainWindow::on_sbWidth_valueChanged(int value)
{
    applyGeometryValue(GeometryValue::ScaleWidth, value);
}

void MainWindow::on_sbHeight_valueChanged(int value)
{
    applyGeometryValue(GeometryValue::ScaleHeight, value);
}

void MainWindow::on_sbCropLeft_valueChanged(int value)
{
    applyGeometryValue(GeometryValue::CropLeft, value);
}

void MainWindow::on_sbCropTop_valueChanged(int value)
{
    applyGeometryValue(GeometryValue::CropTop, value);
}

void MainWindow::on_sbPadLeft_valueChanged(int value)
{
    applyGeometryValue(GeometryValue::PadLeft, value);
}

void MainWindow::on_sbPadTop_valueChanged(int value)
{
    applyGeometryValue(GeometryValue::PadTop, value);
}

// This slot and the similar ones below change no other option, so gathering the pages is all they
// need.
void MainWindow::on_cbConvertToInterlace_clicked()
{
    onOptionChanged();
}

void MainWindow::on_cbTimeCodeDrop_clicked()
{
    onOptionChanged();
}

void MainWindow::on_cbChroma_activated(int)
{
    onOptionChanged();
}

void MainWindow::on_cbConvertToXYZprime_clicked()
{
    onOptionChanged();
}

void MainWindow::on_cbImport2398at24_clicked()
{
    onOptionChanged();
}

void MainWindow::on_cbStretchFps_clicked()
{
    onOptionChanged();
}

void MainWindow::on_cb10bits_activated(int)
{
    onOptionChanged();
}

// Also runs when code sets the rate, as in applyCodecChange. There each changed value is gathered
// at once, and the final call gathers the complete set.
void MainWindow::on_sbBitRateSD_valueChanged(int)
{
    onOptionChanged();
}

void MainWindow::on_sbBitRateHD_valueChanged(int)
{
    onOptionChanged();
}
