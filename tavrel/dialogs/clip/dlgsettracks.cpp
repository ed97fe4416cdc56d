/*
 * Lists the channels of a scanned source as rows with a tick and writes the ticks back into the
 * used flags of audioDubbing. A slot number ties these together: slot i is the row channelItems[i]
 * and track i % 2 of pair i / 2. myInit builds the rows from audioDubbing and trackLimit, so both
 * have to be set before it. Later tick changes go through on_lvAudioChannels_itemClicked, which
 * reads all rows again and switches OK.
 */
#include "dlgsettracks.h"

#include <QEvent>
#include <QIcon>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidgetItem>

#include <mutex>

void loadDubbingPictures()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(dubbing); });
}

DlgSetTracks::DlgSetTracks(QWidget *parent) : QDialog(parent)
{
    // Comes before setupUi, because the form can load its pictures there.
    loadDubbingPictures();
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(tr("Tavrel"));
    lvAudioChannels->headerItem()->setText(0, QString());
}

DlgSetTracks::~DlgSetTracks() = default;

void DlgSetTracks::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    retranslateUi(this);
    setWindowTitle(tr("Tavrel"));
    lvAudioChannels->headerItem()->setText(0, QString());
    // The rows keep their ticks; only their own texts are set again.
    for (int i = 0; i < channelItems.size(); ++i) {
        if (channelItems[i])
            setRowTexts(channelItems[i], i);
    }
}

void DlgSetTracks::myInit()
{
    // The rows are read once they are all made.
    const QSignalBlocker quiet(lvAudioChannels);
    // clear() deletes the rows, so the bare pointers in channelItems have to go in the same step.
    lvAudioChannels->clear();
    channelItems.clear();
    if (audioDubbing.pairs.isEmpty())
        return;
    const int slotCount = 2 * int(audioDubbing.pairs.size());
    // Slots that get no row stay null, and the loops over channelItems skip them.
    channelItems.fill(nullptr, slotCount);
    const QIcon channelIcon(QStringLiteral(":/images/channel16x16.png"));

    if (audioDubbing.pairs[0].track[0].type == AUDIO_DUB_AC3) {
        // An AC-3 source goes in whole: one pair of fixed rows.
        for (int i = 0; i < 2; ++i) {
            auto *row = new QTreeWidgetItem(lvAudioChannels);
            row->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            setRowTexts(row, i);
            row->setIcon(1, channelIcon);
            row->setCheckState(0, Qt::Checked);
            // Without ItemIsEnabled the tick still shows but the user cannot change it.
            row->setFlags(row->flags() & ~Qt::ItemIsEnabled);
            channelItems[i] = row;
        }
    } else {
        int counted = 0;
        for (int i = 0; i < slotCount; ++i) {
            const AudioDubTrack &t = audioDubbing.pairs[i / 2].track[i % 2];
            // The list ends at the first unused track: if slot 2 is unused, slot 3 gets no row
            // either and its flag stays as it came.
            if (!t.used)
                break;
            auto *row = new QTreeWidgetItem(lvAudioChannels);
            row->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            setRowTexts(row, i);
            row->setIcon(1, channelIcon);
            if (t.type == AUDIO_DUB_DOLBY_E) {
                // Dolby E comes as a whole: always taken.
                row->setCheckState(0, Qt::Checked);
                row->setFlags(row->flags() & ~Qt::ItemIsEnabled);
            } else {
                // With trackLimit 4 and six PCM channels, the first four rows start ticked and the
                // last two do not.
                row->setCheckState(0, counted < trackLimit ? Qt::Checked : Qt::Unchecked);
                ++counted;
            }
            channelItems[i] = row;
        }
    }
    // Called directly because the list's signals are blocked here. From now on the used flags mean
    // "chosen" and no longer "present", so another myInit needs a freshly filled audioDubbing.
    on_lvAudioChannels_itemClicked(nullptr, 0);
}

void DlgSetTracks::setRowTexts(QTreeWidgetItem *row, int slot)
{
    const AudioDubTrack &first = audioDubbing.pairs[0].track[0];
    if (first.type == AUDIO_DUB_AC3) {
        row->setText(1, QStringLiteral("      "));
        row->setText(2, tr("AC3"));
        row->setText(3, first.durationText.left(8));
        row->setText(4, tr("Audio from %1 ").arg(first.name));
        return;
    }
    // Slot 3 is track 1 of pair 1 and shows as "Channel 4"; trackPos counts from 0 as well, hence
    // its + 1 below.
    const AudioDubTrack &t = audioDubbing.pairs[slot / 2].track[slot % 2];
    row->setText(1, tr("Channel %1").arg(slot + 1));
    row->setText(2, t.type == AUDIO_DUB_AUDIO ? tr("PCM") : t.type == AUDIO_DUB_DOLBY_E ? tr("Dolby E") : tr("Unknown"));
    row->setText(3, t.durationText.left(8));
    row->setText(4, t.stream == -1 ? tr("Channel %1 from %2 ").arg(QString::number(t.trackPos + 1), t.name)
                                   : tr("Channel %1/Stream %2  from %3 ")
                                         .arg(QString::number(t.trackPos + 1), QString::number(t.stream), t.name));
}

void DlgSetTracks::on_lvAudioChannels_itemClicked(QTreeWidgetItem *, int)
{
    int checked = 0;
    // The second condition keeps the index valid should the public audioDubbing have lost pairs
    // since myInit.
    for (int i = 0; i < channelItems.size() && i / 2 < audioDubbing.pairs.size(); ++i) {
        QTreeWidgetItem *row = channelItems[i];
        if (!row)
            continue;
        const bool on = row->checkState(0) == Qt::Checked;
        audioDubbing.pairs[i / 2].track[i % 2].used = on;
        checked += on ? 1 : 0;
    }
    // With trackLimit 2, a third tick turns OK off. An AC-3 source is exempt, as its rows cannot
    // be unticked.
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(checked <= trackLimit || audioDubbing.hasAc3Track());
}

void DlgSetTracks::on_lvAudioChannels_itemChanged(QTreeWidgetItem *item, int column)
{
    // A mouse click on a tick can arrive through both signals; the second pass reads the same rows
    // and gives the same result.
    on_lvAudioChannels_itemClicked(item, column);
}

void DlgSetTracks::on_buttonBox_accepted()
{
    accept();
}

void DlgSetTracks::on_buttonBox_rejected()
{
    reject();
}
