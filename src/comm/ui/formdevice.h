#pragma once
// "Options": the connection type and its settings, the assembler options and the
// debugger's animation delay, on three pages.  Modal; OK stores, Cancel discards.
//
// The window works on a copy of the settings and leaves the logic to deviceoptions.h:
// on OK it stores the chosen connection type's fields only, then the assembler and
// debugger options.  "Search..." stores the same way first (so that the search runs on
// what is on screen), then runs the module search and puts the address it returns
// into the serial address field.  When the window opens with a connection type whose
// library is missing it shows the serial port and sets ConnectionType to 0 at once,
// even if the window is then cancelled.
//
// Wiring in the main window (Setup / Options... and the toolbar):
//
//   TFormDevice form(settings, &engine, messages, probes,
//                    [&](QWidget *parent) { return ShowModuleSearch(engine, parent); },
//                    {.Dialogs = &dialogs, .CanMapping = &canMapping}, this);
//   form.exec();
//
// canMapping is the TCanMapping the CAN kinds were installed with (the [CAN] section of
// KAPL.INI); with it each CAN group shows the bus its number reaches and whether the
// CAN layer finds that interface.  The search is handed in by whoever opens the window
// (it lives in a library above this one); without it "Search..." is disabled.  The
// callable gets the options window as the parent of its own window and returns the
// chosen address, or a negative number when none was chosen.  The FTDI device
// lists come from the engine's FTDI layer unless Extras.Ftdi names another; the
// serial ports from QSerialPortInfo unless Extras.SerialPorts gives another source.

#include "comm/deviceoptions.h"

#include <QComboBox>
#include <QHash>
#include <QDialog>

#include <functional>

class QCheckBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QSpinBox;
class QTabWidget;
class TDialogService;
class TMessageService;
class TRequestEngine;

// A combo box that asks for fresh entries each time its drop-down opens, keeping the
// text the user typed.
class TRefreshingComboBox : public QComboBox {
  Q_OBJECT
public:
  using QComboBox::QComboBox;
  std::function<QStringList()> Entries;
  // Replaces the entries, keeping the edit text.
  void Refresh();
  void showPopup() override;
};

// What the window may use besides the settings, the engine, the messages and the
// probes; every member is optional.
struct TFormDeviceExtras {
  TDialogService *Dialogs = nullptr;   // folder browser of the include path ("..." off without it)
  TFtdiLayer *Ftdi = nullptr;          // USB device lists; default: the engine's layer
  std::function<QList<TSerialPortDesc>()> SerialPorts; // default: SystemSerialPorts
  const TCanMapping *CanMapping = nullptr; // shows which bus a CAN number reaches
  // The interfaces the CAN layer finds for a plug-in; default: CanInterfacesOf.
  std::function<QStringList(const QString &plugin)> CanInterfaces;
};

class TFormDevice : public QDialog {
  Q_OBJECT
public:
  TFormDevice(TGlobalSettings &settings, TRequestEngine *engine, TMessageService &messages,
              const TLibraryProbes &probes, std::function<int(QWidget *)> search = {}, TFormDeviceExtras extras = {},
              QWidget *parent = nullptr);
  ~TFormDevice() override;

  // The widgets, public for the window's tests.
  QTabWidget *PageControl = nullptr;
  QLineEdit *EditIncludePath = nullptr;
  QPushButton *BtnIncludePath = nullptr;
  QCheckBox *CheckAppendStop = nullptr;
  QCheckBox *CheckSymbolFile = nullptr;
  QCheckBox *CheckBinaryFile = nullptr;
  QComboBox *ComboHelpModule = nullptr; // module type of the editor's help
  QListWidget *ListInterface = nullptr;
  QSpinBox *SpinAnimationDelay = nullptr;

  // One group per connection type, in type order (index 8: the virtual module).
  QGroupBox *Groups[9] = {};
  QStackedWidget *GroupStack = nullptr;

  // Serial port
  TRefreshingComboBox *ComboPort = nullptr;
  QComboBox *ComboBaud = nullptr;
  QSpinBox *SpinComAddress = nullptr;
  QPushButton *BtnSearch = nullptr;

  // The fields of a CAN group (Number or Device, whichever the kind has).
  struct TCanFields {
    QSpinBox *Number = nullptr;     // Zindel card, ESD net, Kvaser channel
    QComboBox *Device = nullptr;    // KORVO adapter
    QComboBox *Bitrate = nullptr;
    QCheckBox *Termination = nullptr; // Zindel only
    QSpinBox *SendId = nullptr;
    QSpinBox *RecvId = nullptr;
    QCheckBox *ExtId = nullptr;
    QCheckBox *CanOpen = nullptr;   // hidden; absent for Kvaser
    QSpinBox *NodeId = nullptr;     // hidden; absent for Kvaser
    QLabel *Bus = nullptr;          // which bus the number reaches
  };
  TCanFields Zindel, KorvoCan, Esd, Kvaser;

  // IIC, direct USB, RS-485 through KORVO, virtual module
  QComboBox *ComboIICDevice = nullptr;
  QSpinBox *SpinIICAddress = nullptr;
  QComboBox *ComboUSBDevice = nullptr;
  QComboBox *ComboRS485Device = nullptr;
  QComboBox *ComboRS485Baud = nullptr;
  QSpinBox *SpinRS485Address = nullptr;
  QSpinBox *SpinVirtualAddress = nullptr;

  QPushButton *BtnOK = nullptr;
  QPushButton *BtnCancel = nullptr;

  // Connection type of the selected list entry.
  uint8_t SelectedType() const;

public slots:
  void accept() override;

private:
  void BuildAssemblerPage(QWidget *page);
  void BuildConnectionPage(QWidget *page);
  QGroupBox *BuildCanGroup(const QString &name, const QString &title, TCanFields &f, bool hasDevice,
                           bool hasTermination, bool hasCanOpen, uint8_t kind);
  void FillFromSettings();
  void FillCan(TCanFields &f, uint32_t number, const QString &device, uint8_t baud, bool term, uint32_t send,
               uint32_t recv, bool ext, bool canOpen, uint32_t node);
  void ReadCan(const TCanFields &f, uint32_t &send, uint32_t &recv, bool &ext, uint8_t &baud) const;
  void ShowGroupOf(uint8_t type);
  void InterfaceChanged(int row);
  void ExtIdToggled(TCanFields &f, bool on);
  void CanOpenToggled(TCanFields &f, bool on);
  void UpdateBus(TCanFields &f, uint8_t kind);
  void BrowseIncludePath();
  void Search();
  // Copies the widgets into a working copy and stores it; false (after the error box)
  // when the baud field holds no number.
  bool Store();
  QStringList PortEntries() const;

  TGlobalSettings &settings_;
  TRequestEngine *engine_;
  TMessageService &messages_;
  const TLibraryProbes &probes_;
  std::function<int(QWidget *)> search_;
  TFormDeviceExtras extras_;
  int shownRow_ = 0; // the list entry whose group is shown
  QHash<QString, QStringList> canInterfaces_; // per plug-in, as first asked
};
