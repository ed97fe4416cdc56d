#pragma once

// Units and remote clip sources for the transfer window's destination and
// preview tests: device lists built by hand, Z4 clip sources as a probe of
// the unit leaves them.

#include "ttsources_fixture.h"

#include "devices/devicemanager.h"
#include "devices/devlink.h"

#include <QTreeWidget>

#include <cstring>

namespace todest_fixture {

// Unit type numbers of the device list.
constexpr DeviceType kKorvel = 0;
constexpr DeviceType kZ4Uncompressed = 2;
constexpr DeviceType kZ4Hd = 3;
constexpr DeviceType kDcp = 4;
constexpr DeviceType kVestaline = 5;
constexpr DeviceType kQrt = 6;

// A unit of `group` in `devices` (the group is made when missing).
inline CDevice *addUnit(DeviceManager &devices, const QString &group, const QString &name, const QString &ip,
    DeviceType type, int state)
{
    CGroup *g = devices.findGroup(group);
    if (!g) {
        devices.groups.push_back(CGroup(group));
        g = devices.findGroup(group);
    }
    g->addDevice(CDevice(name, ip, type, group, state));
    return g->findDevice(name);
}

// Unit names below the group items of `tree`, in tree order.
inline QStringList unitNames(QTreeWidget *tree)
{
    QStringList names;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *group = tree->topLevelItem(i);
        for (int j = 0; j < group->childCount(); ++j)
            names << group->child(j)->text(0);
    }
    return names;
}

inline QTreeWidgetItem *unitItem(QTreeWidget *tree, const QString &name)
{
    const QList<QTreeWidgetItem *> found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// A clip of a Z4 unit at `ip` as the probe leaves it: checked, marks 0 to
// `markOut`, one position per frame, 1080 standard row 2.
inline void makeZ4Clip(CMySource &source, const QString &ip, const QByteArray &clipId, qint64 markOut)
{
    CMyInputSource *in = source.input(0);
    in->type = QStringLiteral("Remote");
    in->remoteIp = ip;
    in->checkState = 1;
    KrvMedia &media = source.mediaInfo(0);
    std::memset(media.id83, 0, sizeof media.id83);
    std::memcpy(media.id83, clipId.constData(), size_t(qMin<qsizetype>(clipId.size(), sizeof media.id83)));
    media.video_standard = 2;
    DeviceClip &clip = source.deviceClip(0);
    clip.inFrame = 0;
    clip.outFrame = markOut;
    clip.frameMultiplier = 1;
    clip.frameDivisor = 1;
    clip.bitDepth = 8;
    clip.compressionCode = 0;
}

} // namespace todest_fixture
