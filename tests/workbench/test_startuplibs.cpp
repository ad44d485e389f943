// What the workbench loads before its first window is painted: not the libraries of
// the CAN layer (QtSerialBus with QtNetwork) nor the spreadsheet writer's; those come
// the first time they are used.  Nor the SVG icon engine: the tool bar's own pictures
// are drawn ahead of time.  A process of its own, so that nothing else has used
// them before.

#include <QtTest>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "comm/canbusmodule.h"
#include "comm/canlayer.h"
#include "comm/deviceoptions.h"
#include "scripteddialogs.h"
#include "tuning/profilefile.h"
#include "workbench/workbench.h"

#include <link.h>

namespace {

// The file names of the shared objects loaded in this process.
QStringList LoadedObjects() {
  QStringList names;
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *data) {
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<QStringList *>(data)->append(QFileInfo(QString::fromLocal8Bit(info->dlpi_name)).fileName());
        return 0;
      },
      &names);
  return names;
}

bool Loaded(const QString &prefix) {
  for (const QString &name : LoadedObjects())
    if (name.startsWith(prefix)) return true;
  return false;
}

} // namespace

class TestStartupLibs : public QObject {
  Q_OBJECT
private slots:
  void loadedOnFirstUse();
};

void TestStartupLibs::loadedOnFirstUse() {
  QTemporaryDir dir;
  // The CAN kinds are probed while the settings load (a Zindel card on virtualcan).
  QFile ini(dir.filePath("KAPL.INI"));
  QVERIFY(ini.open(QIODevice::WriteOnly));
  ini.write("[Interface]\nType=1\n[CAN]\nZindel=virtualcan:can{index}\n");
  ini.close();
  TScriptedDialogs dialogs;
  TWorkbench wb(QStringList{QStringLiteral(KAPL_SOURCE_DIR "/examples/motion.kpl")}, &dialogs, &dialogs,
                ini.fileName());
  TFEditor &w = wb.MainWindow();
  QSignalSpy painted(&w, &TFEditor::FirstPainted);
  w.show();
  QVERIFY(painted.wait(20000));
  QCOMPARE(w.Settings().ZindelCards, uint8_t(InstalledCanPlugins().contains("virtualcan") ? 1 : 0));
  // The tool bar's own pictures come drawn ahead of time: no SVG icon engine.
  for (const char *name : {"libQt6SerialBus", "libQt6Network", "libkapl_canbus", "libxlsxwriter", "libqsvgicon"})
    QVERIFY2(!Loaded(QLatin1String(name)), name);

  // Listing a plug-in's interfaces (as the options window does) loads the CAN module.
  CanInterfacesOf(QStringLiteral("virtualcan"));
  QVERIFY(CanBusModule());
  QVERIFY(Loaded("libkapl_canbus"));
  QVERIFY(Loaded("libQt6SerialBus"));

  // The first spreadsheet export loads the writer.
  if (ProfileXlsxAvailable()) QVERIFY(Loaded("libxlsxwriter"));
}

QTEST_MAIN(TestStartupLibs)
#include "test_startuplibs.moc"
