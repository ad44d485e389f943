// A module that stops answering while a live tool polls it: the BLDC configurator, the
// LoadTrim tool and the LoadSense adjusting tool say so once, with the message they
// give for a failed read or a module that does not respond, instead
// of showing frozen values as live ones; the poll goes on, the values move again when
// the module answers, and a second silence is reported again.  A single lost reply is
// re-sent silently.

#include <QtTest>

#include "bldcfixture.h"
#include "tuning/bldcconfigurator.h"
#include "tuning/loadsensetool.h"
#include "tuning/loadtrimtool.h"

namespace {

// Lets virtual time pass with the event loop running (the fixture advances the clock
// by a millisecond per pass).
template <class Rig> void RunFor(Rig &f, int ms) {
  const qint64 end = f.Clock.NowMs() + ms;
  while (f.Clock.NowMs() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

int Messages(const TScriptedDialogs &d) {
  int n = 0;
  for (const auto &q : d.Questions()) n += q.type == TScriptedDialogs::qtMessage ? 1 : 0;
  return n;
}

} // namespace

class TestPollSilence : public QObject {
  Q_OBJECT

  // Drives a tool whose poll delivers `delivered()` replies through a silence, a
  // recovery and a second silence.
  template <class Rig, class Delivered>
  void Silences(Rig &f, const QString &message, Delivered delivered) {
    QTRY_VERIFY(delivered() > 5);
    // One lost reply: re-sent, no message.
    f.Module->Faults().DropReplies = 1;
    RunFor(f, 1500);
    QCOMPARE(Messages(f.Dialogs), 0);
    // The module stops answering: one message, however long it stays silent.
    f.Dialogs.ExpectError(message);
    f.Module->Faults().Silent = true;
    RunFor(f, 1200);
    QTRY_VERIFY(f.Dialogs.AllAnswered());
    const int before = delivered();
    RunFor(f, 3000);
    QCOMPARE(Messages(f.Dialogs), 1);
    QCOMPARE(delivered(), before);
    // It answers again: the poll, which went on, brings the values back.
    f.Module->Faults().Silent = false;
    QTRY_VERIFY(delivered() > before + 5);
    // A second silence is reported again.
    f.Dialogs.ExpectError(message);
    f.Module->Faults().Silent = true;
    QTRY_VERIFY(f.Dialogs.AllAnswered());
    QCOMPARE(Messages(f.Dialogs), 2);
    f.Module->Faults().Silent = false;
  }

private slots:
  void bldcConfigurator() {
    TBLDCFixture f(4201);
    TBLDCConfigurator session(*f.Engine, 4201);
    session.FillParameterList();
    QVERIFY(session.ReadAllParameters());
    QVERIFY(session.TrackingEnabled());
    Silences(f, "Parameter read error.\rPlease check the connection.", [&] { return session.Poll().RepliesDelivered(); });
    session.Close();
    f.Dialogs.VerifyAllAnswered();
  }

  void loadTrimTool() {
    TBLDCFixture f(1210);
    TLoadTrimTool tool(*f.Engine, f.Dialogs);
    tool.FormShow();
    QVERIFY(tool.Poll().Tracking());
    Silences(f, "No reply from the module!", [&] { return tool.Poll().RepliesDelivered(); });
    tool.Close();
    f.Dialogs.VerifyAllAnswered();
  }

  void loadSenseTool() {
    TBLDCFixture f(1161);
    TLoadSenseTool tool(*f.Engine, f.Dialogs);
    tool.Start();
    Silences(f, "The module does not respond.", [&] { return tool.Poll().RepliesDelivered(); });
    tool.Close();
    f.Dialogs.VerifyAllAnswered();
  }

  // A window closed right after the silence was noticed shows nothing after it.
  void nothingAfterClosing() {
    TBLDCFixture f(4201);
    {
      TBLDCConfigurator session(*f.Engine, 4201, TPollOptions{0, 500}); // ticked by hand
      session.FillParameterList();
      QVERIFY(session.ReadAllParameters());
      f.Module->Faults().Silent = true;
      for (;;) {
        session.Poll().TimerTimer();
        if (session.Poll().GiveUpsInARow() == 2) break;
        RunFor(f, 100);
      }
      session.Close(); // before the message had its turn
    }
    RunFor(f, 2000);
    QCOMPARE(Messages(f.Dialogs), 0);
  }
};

QTEST_MAIN(TestPollSilence)
#include "test_pollsilence.moc"
