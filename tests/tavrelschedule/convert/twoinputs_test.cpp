// The two readers in step: which frame counts as held per destination type,
// and a read step that reads only the input still lacking the frame.

#include "convert/mediaconvert.h"

#include "packet/packet.h"
#include "settings/profile.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace twoinputs_test_unit {

namespace imC_test
{

struct TwoInputs {
    QTemporaryDir dir;
    CFullTask full;
    std::unique_ptr<CMediaConvert> conv;

    // `encoding` selects the destination database type.
    explicit TwoInputs(const QString &encoding)
    {
        full.tasks.append(new CTask);
        full.encoding = encoding;
        conv = std::make_unique<CMediaConvert>(&full, dir.path(), dir.path(), nullptr, nullptr, false, false, -1);
        conv->m_reader[0].m_currentFrame = 3;
    }
    CStream &videoStream(int input)
    {
        CMediaFile &reader = conv->m_reader[input];
        if (CStream *s = reader.GetVideoStream())
            return *s;
        CStream *s = reader.GetStream(reader.AddStream());
        s->m_kind = 0;
        s->m_streamIndex = 0;
        return *s;
    }
    static CPacket *store(CStream &q, int64_t frame)
    {
        const int slot = q.FindFreeSlot();
        EXPECT_GE(slot, 0);
        q.m_nextFrame = frame;
        const char data[16] = {};
        EXPECT_TRUE(q.StorePacket(slot, data, sizeof data, 0, 0, false, false, true, true, nullptr, -1, 4));
        return q.PacketAt(slot);
    }
};

TEST(TwoInputs, FrameHeldByDestinationType)
{
    struct Case {
        const char *name;
        bool decodedInStream; // else in the written-out queue
        bool inUse;
        uint8_t secondFlag; // still waiting for its decode
        uint8_t pendingFlag; // decoded, waiting for packing
        bool korvel, other;
    };
    const Case cases[] = {
        { "decoded, free, waiting", true, false, 0, 1, true, false },
        { "decoded but in use", true, true, 0, 1, false, false },
        { "not decoded yet", true, false, 1, 1, false, false },
        { "already packed", true, false, 0, 0, false, false },
        { "in the written-out queue", false, false, 0, 1, false, true },
    };
    for (const Case &c : cases) {
        for (bool korvel : { true, false }) {
            SCOPED_TRACE(std::string(c.name) + (korvel ? " (Korvel)" : " (DCP/PLX)"));
            TwoInputs t(korvel ? QStringLiteral("MPEG2") : QStringLiteral("JP2K FOR DCINEMA"));
            ASSERT_EQ(t.conv->destinationDbType(), korvel ? QStringLiteral("Korvel") : QStringLiteral("DCP/PLX"));
            CStream &q = c.decodedInStream ? t.videoStream(1) : t.conv->m_reader[1].m_videoQueue;
            CPacket *p = TwoInputs::store(q, 3);
            p->m_pending = c.secondFlag;
            p->m_encoded = c.pendingFlag;
            p->setInUse(c.inUse);
            EXPECT_EQ(t.conv->isFrameAvailable(1, 3), korvel ? c.korvel : c.other);
            EXPECT_FALSE(t.conv->isFrameAvailable(1, 4));
        }
    }
}

TEST(TwoInputs, ReadStepReadsOnlyTheInputLackingTheFrame)
{
    // Both hold frame 3: nothing is read, both ready.
    {
        TwoInputs t(QStringLiteral("JP2K FOR DCINEMA"));
        TwoInputs::store(t.conv->m_reader[0].m_videoQueue, 3);
        TwoInputs::store(t.conv->m_reader[1].m_videoQueue, 3);
        bool ready = false;
        int r0 = 0, r1 = 0;
        t.conv->readInputsStep(&ready, &r0, &r1);
        EXPECT_TRUE(ready);
        EXPECT_EQ(r0, 1);
        EXPECT_EQ(r1, 1);
        EXPECT_TRUE(t.conv->m_errorText.isEmpty());
    }
    // Input 1 lacks it: only input 1 is read (its reader has no source
    // here), and the pair is not ready.
    {
        TwoInputs t(QStringLiteral("JP2K FOR DCINEMA"));
        TwoInputs::store(t.conv->m_reader[0].m_videoQueue, 3);
        bool ready = true;
        int r0 = 0, r1 = 1;
        t.conv->readInputsStep(&ready, &r0, &r1);
        EXPECT_FALSE(ready);
        EXPECT_EQ(r0, 1);
        EXPECT_NE(r1, 1);
    }
}

} // namespace imC_test

} // namespace twoinputs_test_unit
