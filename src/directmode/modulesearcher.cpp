// The module search loop.

#include "directmode/modulesearcher.h"

#include "comm/requestengine.h"
#include "core/userdialogs.h"
#include "directmode/modulesearch.h"

#include <QCoreApplication>

TModuleSearcher::TModuleSearcher(TRequestEngine &engine, QObject *parent) : QObject(parent), engine_(engine) {}

TModuleSearcher::TResult TModuleSearcher::Run() {
  Searching = true;
  // Entries holds only what this run finds.
  Entries.clear();
  TResult result;
  if (!engine_.OpenInterface()) {
    engine_.ErrorInterface();
    result = srOpenFailed;
  } else {
    for (int a = 1; a <= 255; ++a) {
      emit Trying(a);
      const uint8_t cmd[8] = {136, 0, 0, 0, 0, 0, 0, 0};
      if (engine_.SendKAPLAndWait(uint32_t(a), cmd))
        if (auto entry = ModuleSearchEntry(a, engine_.KAPLReply)) {
          Entries << *entry;
          emit EntryFound(*entry);
        }
      // Aborted is checked after the address has been asked and its entry recorded, so a stop
      // takes effect after the current address.
      if (Aborted) break;
      // Processing events lets the window repaint, show the Trying address and handle Stop, which
      // sets Aborted through RequestStop.
      QCoreApplication::processEvents();
    }
    engine_.CloseInterface();
    if (Aborted) {
      // A stopped search that already found modules still reports srFound, and no "No module
      // found!" message follows a stop.
      result = Entries.isEmpty() ? srStopped : srFound;
    } else if (Entries.isEmpty()) {
      engine_.Messages().ShowMessageBox(QStringLiteral("No module found!"), mkError, mbOK);
      result = srNothingFound;
    } else {
      result = srFound;
    }
  }
  Searching = false;
  Aborted = false;
  return result;
}
