#pragma once
// The message box service of the running workbench: shows TMessageBox modally over the
// main window and beeps through the system.

#include <functional>

#include <QPointer>
#include <QWidget>

#include "core/userdialogs.h"

class TWidgetMessageService : public TMessageService {
public:
  // `mainWindow` is the parent of every box and the window the boxes are centred
  // over; it may be null (boxes centred on the screen) or set later.
  explicit TWidgetMessageService(QWidget *mainWindow = nullptr) : mainWindow_(mainWindow) {}
  void SetMainWindow(QWidget *mainWindow) { mainWindow_ = mainWindow; }
  QWidget *MainWindow() const { return mainWindow_; }
  // Called with the help context when Help is pressed; without one the box names the
  // topic and says that no help is available.
  void SetHelpHandler(std::function<void(int)> handler) { help_ = std::move(handler); }

  int ShowMessageBoxAt(const QString &text, int kind, unsigned buttons, int helpContext,
                       int x, int y) override;
  void Beep() override;

private:
  QPointer<QWidget> mainWindow_;
  std::function<void(int)> help_;
};
