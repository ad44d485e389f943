/*
 * Builds one TMessageBox per call, wires in the service's beep and help handler, places it and
 * runs it modally, returning the pressed button's result.
 */
#include "editor/services/messageservice.h"

#include <QApplication>

#include "editor/services/messagebox.h"

int TWidgetMessageService::ShowMessageBoxAt(const QString &text, int kind, unsigned buttons,
                                            int helpContext, int x, int y) {
  TMessageBox box(text, kind, buttons, helpContext, mainWindow_);
  box.SetBeep([this] { Beep(); });
  // Without a handler the box keeps its own no-help answer.
  if (help_)
    box.SetHelpHandler(help_);
  box.Place(x, y);
  return box.exec();
}

void TWidgetMessageService::Beep() { QApplication::beep(); }
