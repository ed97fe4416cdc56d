// The Korvel clock dialog against the unit simulator: the unit's count read
// and shown as it stands, applied and read back, synchronised with the PC's
// wall clock whatever the zone, the 32-bit range, and a disconnected unit.

#include "dialogs/device/dlgkorveldatetime.h"

#include "devdlg_testutil.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>

namespace clock_test_unit {

using namespace tavrel::test;

namespace {

// Drives the clock dialog through its buttons and compares three things: the date edit, the
// simulator's stored count and the frames it received. The fixture starts a simulated unit and
// makes it the host's current device, and each test then builds its own dialog. The count is in
// seconds since 1970 and the edit shows it as UTC, so expected values are built with Qt::UTC. A
// test sets the simulator's count before building the dialog or pressing refresh, because those
// are the moments the tests expect a read.
class ClockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(unit.start());
        device = addCurrentUnit(host, unit.link);
    }
    SlotGuard slotGuard;
    TestHost host;
    SimUnit unit;
    CDevice *device = nullptr;
};

TEST_F(ClockTest, ReadsZeroAsTheEpoch)
{
    unit.sim.state().clock = 0;
    DlgKorvelDateTime d(nullptr, &host);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Date & Time"));
    EXPECT_EQ(d.dateTimeEdit->dateTime(), QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0), Qt::UTC));
    EXPECT_EQ(d.dateTimeEdit->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
        QStringLiteral("1970-01-01 00:00:00"));
}

TEST_F(ClockTest, ApplyAndReadBack)
{
    unit.sim.state().clock = 1700000000;
    DlgKorvelDateTime d(nullptr, &host);
    EXPECT_EQ(d.dateTimeEdit->dateTime().toSecsSinceEpoch(), 1700000000);
    // A leap day with odd minutes and seconds, so a slip in the date conversion or a dropped field
    // changes the count.
    const QDateTime wanted(QDate(2024, 2, 29), QTime(13, 45, 10), Qt::UTC);
    d.dateTimeEdit->setDateTime(wanted);
    // Zeroed after the dialog has read the unit, so the count checked below can come from nothing
    // but Apply.
    unit.sim.state().clock = 0;
    d.pbApply->click();
    EXPECT_EQ(unit.sim.state().clock, static_cast<quint32>(wanted.toSecsSinceEpoch()));
    EXPECT_EQ(d.dateTimeEdit->dateTime(), wanted);
    d.show();
    screenshot(&d, QStringLiteral("korvel_clock"));

    // Refresh shows what the unit holds now.
    unit.sim.state().clock = 86400 * 365;
    // 1970 has 365 days, so 86400 * 365 seconds lands exactly on midnight of 1 January 1971.
    d.pbrefresh->click();
    EXPECT_EQ(d.dateTimeEdit->dateTime(), QDateTime(QDate(1971, 1, 1), QTime(0, 0), Qt::UTC));
}

TEST_F(ClockTest, SynchroniseTakesTheWallClockOfAZoneEast)
{
    {
        // Two hours east of UTC, no daylight saving.
        ScopedEnv zone("TZ", QStringLiteral("XET-2"));
        ::tzset();
        // Built after tzset, so the dialog runs wholly in the new zone. POSIX zone strings count
        // westwards, which is why "XET-2" lies two hours east.
        DlgKorvelDateTime d(nullptr, &host);
        const QDateTime before = QDateTime::currentDateTime();
        d.pushButton1->click();
        const QDateTime after = QDateTime::currentDateTime();
        const qint64 sent = unit.sim.state().clock;
        // The local fields taken as UTC: two hours ahead of the real count.
        const auto wall = [](const QDateTime &t) { return QDateTime(t.date(), t.time(), Qt::UTC).toSecsSinceEpoch(); };
        // The clock may tick during the click, so the sent count is held between the wall times
        // taken before and after it, with one second to spare below.
        EXPECT_GE(sent, wall(before) - 1);
        EXPECT_LE(sent, wall(after));
        EXPECT_NEAR(double(sent - QDateTime::currentSecsSinceEpoch()), 7200.0, 5.0);
        // The edit shows the local hour, as the unit now holds it.
        EXPECT_EQ(d.dateTimeEdit->dateTime().toSecsSinceEpoch(), sent);
        const int hour = d.dateTimeEdit->time().hour();
        // Either hour passes, since the click may straddle a full hour.
        EXPECT_TRUE(hour == before.time().hour() || hour == after.time().hour());
        EXPECT_NE(hour, QDateTime::currentDateTimeUtc().time().hour());
    }
    ::tzset();
}

TEST_F(ClockTest, DisconnectedUnitGetsNothing)
{
    unit.sim.state().clock = 1000;
    // State 0 marks the device as disconnected although the simulator still runs, so a frame sent
    // by mistake would be recorded.
    device->state = 0;
    DlgKorvelDateTime d(nullptr, &host);
    const QDateTime shown = d.dateTimeEdit->dateTime();
    d.dateTimeEdit->setDateTime(QDateTime(QDate(2020, 5, 5), QTime(5, 5, 5), Qt::UTC));
    d.pbApply->click();
    d.pushButton1->click();
    d.pbrefresh->click();
    EXPECT_TRUE(unit.sim.received().empty());
    EXPECT_EQ(unit.sim.state().clock, 1000u);
    // The edit must not show 1000, which would mean the count was read despite the state.
    EXPECT_NE(shown.toSecsSinceEpoch(), 1000);

    // No current device at all: the same.
    host.devices.clearSelection();
    DlgKorvelDateTime none(nullptr, &host);
    none.pbApply->click();
    EXPECT_TRUE(unit.sim.received().empty());
}

TEST_F(ClockTest, RangeOfTheUnitsCount)
{
    DlgKorvelDateTime d(nullptr, &host);
    EXPECT_EQ(d.dateTimeEdit->minimumDateTime(), QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0), Qt::UTC));
    EXPECT_EQ(d.dateTimeEdit->maximumDateTime(), QDateTime(QDate(2038, 1, 19), QTime(3, 14, 7), Qt::UTC));
    // 0x7FFFFFFF is 2147483647, the last second a signed 32-bit count holds. One second later, or
    // one before 1970, gives -1 as the mark for out of range.
    EXPECT_EQ(DlgKorvelDateTime::unitSeconds(QDateTime(QDate(2038, 1, 19), QTime(3, 14, 7), Qt::UTC)), 0x7FFFFFFF);
    EXPECT_EQ(DlgKorvelDateTime::unitSeconds(QDateTime(QDate(2038, 1, 19), QTime(3, 14, 8), Qt::UTC)), -1);
    EXPECT_EQ(DlgKorvelDateTime::unitSeconds(QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59), Qt::UTC)), -1);
    // Milliseconds are cut off, not rounded: 1.999 seconds gives 1.
    EXPECT_EQ(DlgKorvelDateTime::unitSeconds(QDateTime(QDate(1970, 1, 1), QTime(0, 0, 1, 999), Qt::UTC)), 1);
    d.dateTimeEdit->setDateTime(QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(d.dateTimeEdit->dateTime(), d.dateTimeEdit->maximumDateTime());
    d.pbApply->click();
    EXPECT_EQ(unit.sim.state().clock, 0x7FFFFFFFu);
    // A unit count past the edit's end shows the end.
    unit.sim.state().clock = 0xF0000000u;
    // 0xF0000000 is 4026531840, above the edit's maximum. Taken as signed it would be negative and
    // belong at the other end of the range.
    d.pbrefresh->click();
    EXPECT_EQ(d.dateTimeEdit->dateTime(), d.dateTimeEdit->maximumDateTime());
}

TEST_F(ClockTest, EverySlotAndLanguageChange)
{
    DlgKorvelDateTime d(nullptr, &host);
    d.show();
    d.dateTimeEdit->setFocus();
    QTest::keyClick(d.dateTimeEdit, Qt::Key_Up);
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers before it returns, so the texts can be checked at once.
    QCoreApplication::sendEvent(&d, &change);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Date & Time"));
    EXPECT_EQ(d.pushButton1->text(), QStringLiteral("Synchronize with PC"));
    d.pbCancel->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

} // namespace

} // namespace clock_test_unit
