// The frame pacer of the live displays: a change after a quiet frame is shown at once,
// a burst of changes within a frame is shown once more at its end, and a frame
// without changes shows nothing.

#include <QTest>

#include "tuning/ui/framepacer.h"

class TestFramePacer : public QObject {
  Q_OBJECT
private slots:
  void burstShownTwice_data() {
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("shownAtEnd"); // after the frame has ended
    QTest::newRow("a single change") << 1 << 1;
    QTest::newRow("two changes") << 2 << 2;
    QTest::newRow("a thousand changes") << 1000 << 2;
  }
  void burstShownTwice() {
    QFETCH(int, changes);
    QFETCH(int, shownAtEnd);
    int shown = 0;
    TFramePacer pacer(10, [&] { ++shown; });
    for (int i = 0; i < changes; ++i) pacer.Changed();
    QCOMPARE(shown, 1); // the first at once, the rest wait for the frame's end
    QCOMPARE(pacer.Pending(), changes > 1);
    QTRY_VERIFY(!pacer.Pending());
    QCOMPARE(shown, shownAtEnd);
    // The frame after it passes without a change: nothing more is shown, and the
    // next change is shown at once again.
    QTest::qWait(30);
    QCOMPARE(shown, shownAtEnd);
    pacer.Changed();
    QCOMPARE(shown, shownAtEnd + 1);
  }

  void flushShowsWhatWaits() {
    int shown = 0;
    TFramePacer pacer(1000, [&] { ++shown; });
    pacer.Flush();
    QCOMPARE(shown, 0);
    pacer.Changed();
    pacer.Changed();
    QCOMPARE(shown, 1);
    pacer.Flush();
    QCOMPARE(shown, 2);
    QVERIFY(!pacer.Pending());
  }
};

QTEST_MAIN(TestFramePacer)
#include "test_framepacer.moc"
