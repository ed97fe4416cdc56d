// Tavrel and TavrelSchedule open the unit control ports side by side: two
// processes talk to one unit at the same time, neither binding a fixed port.

#include "unit_sim.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace sidebyside_test_unit {

namespace
{

TEST(SideBySide, TwoProcessesOpenThePortsAndReachOneUnit)
{
    tavrel::sim::UnitSim unit;
    ASSERT_TRUE(unit.startUdp());
    constexpr int kRounds = 25;
    QProcess first;
    QProcess second;
    for (QProcess *p : { &first, &second })
        p->start(QStringLiteral(PORTPEER_HELPER), { QString::number(unit.port()), QString::number(kRounds) });
    for (QProcess *p : { &first, &second }) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().constData();
        EXPECT_EQ(p->readAllStandardOutput().trimmed(), QByteArray::number(kRounds));
    }
    EXPECT_EQ(unit.requestCount(), quint64(2 * kRounds));
}

} // namespace

} // namespace sidebyside_test_unit
