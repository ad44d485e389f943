// The options window: availability check at opening and on a change (with the
// information box), OK and Cancel, the serial port list (annotations, a port the
// system does not list, refresh on opening the drop-down), the special baud entry, the
// extended-ID and CANopen rules, the KORVO and direct-USB lists, "Search..." and the
// include-path browser.

#include "comm/ui/formdevice.h"

#include "comm/canlayer.h"
#include "scripteddialogs.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace {

// Library probes that answer present or missing per library, all missing by default, so with a
// fresh fixture only kinds that need no library pass the availability check.
class TProbes : public TLibraryProbes {
public:
  bool Zindel = false, Ftdi = false, Esd = false, Kvaser = false;
  bool ZindelAvailable() const override { return Zindel; }
  bool FtdiAvailable() const override { return Ftdi; }
  bool EsdAvailable() const override { return Esd; }
  bool KvaserAvailable() const override { return Kvaser; }
  // Sets all four flags so that every connection kind counts as available and no information box
  // comes up on opening or on a change.
  static TProbes All() {
    TProbes p;
    p.Zindel = p.Ftdi = p.Esd = p.Kvaser = true;
    return p;
  }
};

// Everything a window under test needs, with a serial port source the test controls.
struct TFixture {
  // Edited in place by the window: OK writes into it, and each Open reads it afresh, so a second
  // window sees what the first stored.
  TGlobalSettings settings;
  TProbes probes;
  TScriptedDialogs dialogs;
  TStreamFtdiLayer ftdi;
  // Read through the SerialPorts callback each time the window asks, so ports appended after Open
  // show up on the next refresh.
  QList<TSerialPortDesc> ports;
  // Passed to the window as the Search... handler; it returns the module address found, or -1 for
  // none. It is empty unless a test sets it.
  std::function<int(QWidget *)> search;

  // Builds a new window on every call from the fixture's current state; the callbacks capture
  // this, so the fixture must outlive every window it opens.
  std::unique_ptr<TFormDevice> Open() {
    TFormDeviceExtras extras;
    extras.Dialogs = &dialogs;
    extras.Ftdi = &ftdi;
    // Returns the list by value on each call, so the window always sees the fixture's latest ports
    // rather than those present at opening.
    extras.SerialPorts = [this] { return ports; };
    return std::make_unique<TFormDevice>(settings, nullptr, dialogs, probes, search, extras);
  }
};

// Rows follow the order of ConnectionTypeEntries, not the type numbers: Kvaser (type 7) sits at
// row 4 and ESD (type 6) at row 3.
int RowOf(uint8_t type) { return ConnectionTypeEntry(type); }

// Texts of all entries in list order, for comparing a combo box's whole contents at once.
QStringList Items(QComboBox *c) {
  QStringList l;
  for (int i = 0; i < c->count(); ++i) l << c->itemText(i);
  return l;
}

} // namespace

class TestFormDevice : public QObject {
  Q_OBJECT
private slots:
  void layout();
  void unavailableAtOpening();
  void unavailableChoice_data();
  void unavailableChoice();
  void availableChoiceShowsItsGroup();
  void okStoresOnlyChosenKind();
  void cancelStoresNothing();
  void portList();
  void portNotListedStays();
  void portListRefreshes();
  void specialBaud();
  void baudNotInListRefusesOk();
  void extendedIds();
  void canOpenEnables();
  void canBus();
  void usbLists();
  void searchStoresFirst();
  void unpluggedDeviceIsKept_data();
  void unpluggedDeviceIsKept();
  void comPortNamePreselectsFirstPort();
  void oneSizeForEveryKind();
  void browseIncludePath();
  void helpModuleType();
};

// The fixed shape of the window; the closing VerifyAllAnswered shows that opening with default
// settings asks nothing.
void TestFormDevice::layout() {
  TFixture f;
  auto form = f.Open();
  QCOMPARE(form->windowTitle(), QString("Options"));
  QCOMPARE(form->PageControl->count(), 3);
  QCOMPARE(form->PageControl->tabText(0), QString("Assembler"));
  QCOMPARE(form->PageControl->tabText(1), QString("Co&nnection"));
  QCOMPARE(form->PageControl->tabText(2), QString("Debugger"));
  QCOMPARE(form->ListInterface->count(), 9);
  QCOMPARE(form->ListInterface->item(8)->text(), QString("Virtual module (no hardware)"));
  QCOMPARE(form->SpinAnimationDelay->maximum(), 10000);
  QCOMPARE(form->Zindel.RecvId->minimum(), 1);
  QCOMPARE(form->Zindel.NodeId->maximum(), 127);
  QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
  QVERIFY(!(form->windowFlags() & Qt::WindowMinimizeButtonHint));
  f.dialogs.VerifyAllAnswered();
}

// With default probes the Kvaser library is missing, so the stored Kvaser choice cannot stand when
// the window opens.
void TestFormDevice::unavailableAtOpening() {
  TFixture f;
  f.settings.ConnectionType = ctKvaserCAN;
  f.settings.Kvaser_CANSendID = 77;
  auto form = f.Open();
  // Reset at once, before any button, and no question asked.
  QCOMPARE(f.settings.ConnectionType, uint8_t(ctSerial));
  QCOMPARE(form->ListInterface->currentRow(), 0);
  QVERIFY(form->Groups[ctSerial]->isVisibleTo(form.get()));
  QVERIFY(!form->Groups[ctKvaserCAN]->isVisibleTo(form.get()));
  // Cancel does not undo the reset made at opening, yet the Kvaser fields themselves stay as
  // stored.
  form->reject();
  QCOMPARE(f.settings.ConnectionType, uint8_t(ctSerial));
  QCOMPARE(f.settings.Kvaser_CANSendID, 77u);
  QVERIFY(f.dialogs.Questions().isEmpty());
}

void TestFormDevice::unavailableChoice_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("message");
  QTest::newRow("zindel") << 1 << "The Velmorin Zindel card must be installed to use CAN.";
  QTest::newRow("korvo can") << 2 << "The Velmorin KORVO device must be installed to use CAN with KORVO.";
  QTest::newRow("korvo iic") << 3 << "The Velmorin KORVO device must be installed to use IIC.";
  QTest::newRow("usb") << 4
                       << "The USB device driver (FT245BM) must be installed to use USB with VRAX-1180/VRAX-6110.";
  QTest::newRow("korvo rs485") << 5 << "The USB device driver (FT245BM) must be installed to use RS485 with KORVO.";
  QTest::newRow("esd") << 6 << "There is no ESD CAN interface installed.";
  QTest::newRow("kvaser") << 7 << "There is no Kvaser CAN interface installed.";
}

void TestFormDevice::unavailableChoice() {
  QFETCH(int, type);
  QFETCH(QString, message);
  TFixture f;
  // The virtual module needs no library, so it is available even with every probe missing and
  // gives a valid starting choice.
  f.settings.ConnectionType = ctVirtualModule;
  auto form = f.Open();
  form->show();
  // The mouse click needs a shown, exposed window so that the item's visual rectangle lies on
  // screen.
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  // The answer is scripted before the click so that the dialogs stub can answer the box the click
  // brings up.
  f.dialogs.ExpectInfo(message);
  // A click with the mouse on the unavailable kind: the row the user clicked must not
  // stay highlighted while another kind is in force.
  QListWidget *list = form->ListInterface;
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(RowOf(uint8_t(type)))).center());
  // A retrying check, because the reaction to the click may run through the event loop after
  // mouseClick returns.
  QTRY_VERIFY(f.dialogs.Questions().size() == 1);
  f.dialogs.VerifyAllAnswered();
  QCOMPARE(list->currentRow(), RowOf(ctVirtualModule));
  QCOMPARE(list->selectedItems(), QList<QListWidgetItem *>{list->item(RowOf(ctVirtualModule))});
  QCOMPARE(form->SelectedType(), uint8_t(ctVirtualModule));
  QVERIFY(form->Groups[ctVirtualModule]->isVisibleTo(form.get()));
  // Groups is indexed by connection type, not by row, so the fetched type number picks its group
  // directly.
  QVERIFY(!form->Groups[type]->isVisibleTo(form.get()));
}

void TestFormDevice::availableChoiceShowsItsGroup() {
  TFixture f;
  // Only the ESD library is present, so ESD can be chosen while Kvaser still brings up its
  // message.
  f.probes.Esd = true;
  auto form = f.Open();
  form->ListInterface->setCurrentRow(RowOf(ctESDCAN));
  QCOMPARE(form->SelectedType(), uint8_t(ctESDCAN));
  // Exactly one group is visible after the change: the one of the chosen kind.
  for (int t = 0; t < 9; ++t) QCOMPARE(!form->Groups[t]->isVisibleTo(form.get()), t != ctESDCAN);
  // An unavailable kind chosen next returns to the entry chosen before it.
  f.dialogs.ExpectInfo("There is no Kvaser CAN interface installed.");
  form->ListInterface->setCurrentRow(RowOf(ctKvaserCAN));
  // Lets any queued reaction to the row change, including the information box, run before the
  // checks.
  QCoreApplication::processEvents();
  f.dialogs.VerifyAllAnswered();
  QCOMPARE(form->SelectedType(), uint8_t(ctESDCAN));
  QVERIFY(form->Groups[ctESDCAN]->isVisibleTo(form.get()));
}

void TestFormDevice::okStoresOnlyChosenKind() {
  TFixture f;
  // All probes present, so choosing ESD brings up no box and the dialogs script stays empty.
  f.probes = TProbes::All();
  f.ports = {{"/dev/ttyS0", "", false, 0, 0}};
  auto form = f.Open();
  const TGlobalSettings before = f.settings;
  form->ListInterface->setCurrentRow(RowOf(ctESDCAN));
  form->Esd.Number->setValue(3);
  // The combo's index itself is what gets stored: index 8 becomes ESD_CANBaud 8.
  form->Esd.Bitrate->setCurrentIndex(8);
  form->Esd.SendId->setValue(300);
  form->Esd.RecvId->setValue(301);
  // Edits of other groups are not stored.
  form->ComboPort->setEditText("/dev/ttyS0");
  form->ComboBaud->setCurrentIndex(6);
  form->Kvaser.SendId->setValue(99);
  form->CheckSymbolFile->setChecked(true);
  form->SpinAnimationDelay->setValue(250);
  form->BtnOK->click();
  QCOMPARE(form->result(), int(QDialog::Accepted));

  // Only the ESD fields and the assembler and debugger options may differ from before; the port,
  // baud and Kvaser edits made above must be dropped.
  TGlobalSettings expected = before;
  expected.ConnectionType = ctESDCAN;
  expected.ESD_CANNet = 3;
  expected.ESD_CANBaud = 8;
  expected.ESD_CANSendID = 300;
  expected.ESD_CANRecvID = 301;
  expected.AsmCreateSymbolFile = true;
  expected.DebugAnimationDelay = 250;
  QVERIFY(f.settings == expected);
  QVERIFY(f.dialogs.Questions().isEmpty());
}

void TestFormDevice::cancelStoresNothing() {
  TFixture f;
  auto form = f.Open();
  const TGlobalSettings before = f.settings;
  form->SpinComAddress->setValue(44);
  form->EditIncludePath->setText("/x");
  form->BtnCancel->click();
  QCOMPARE(form->result(), int(QDialog::Rejected));
  QVERIFY(f.settings == before);
}

void TestFormDevice::portList() {
  TFixture f;
  // These come out sorted by port name with annotations; the stored /dev/ttyUSB1 selects index 2,
  // its annotated entry.
  f.ports = {{"/dev/ttyUSB1", "FT232R USB UART", true, 0x0403, 0xEF11},
             {"/dev/ttyACM0", "Velmorin VRAX-3110", true, 0x2A5C, 3},
             {"/dev/ttyS0", "", false, 0, 0}};
  f.settings.ComPort = "/dev/ttyUSB1";
  auto form = f.Open();
  QCOMPARE(Items(form->ComboPort),
           (QStringList{"/dev/ttyACM0  [VRAX-3110]", "/dev/ttyS0", "/dev/ttyUSB1  [Tarvo-Link]"}));
  QCOMPARE(form->ComboPort->currentIndex(), 2);
  QVERIFY(form->ComboPort->isEditable());
  form->ComboPort->setCurrentIndex(0);
  form->accept();
  // OK stores the port name cut from the chosen entry, without its annotation.
  QCOMPARE(f.settings.ComPort, QString("/dev/ttyACM0"));
}

void TestFormDevice::portNotListedStays() {
  TFixture f;
  f.ports = {{"/dev/ttyS0", "", false, 0, 0}};
  // Not among the listed ports: it is shown as edit text and stored unchanged.
  f.settings.ComPort = "/dev/pts/9";
  auto form = f.Open();
  QCOMPARE(form->ComboPort->currentText(), QString("/dev/pts/9"));
  form->accept();
  QCOMPARE(f.settings.ComPort, QString("/dev/pts/9"));

  // No ports at all: the field keeps the stored name.
  TFixture g;
  // A fixture with no ports and default settings, whose stored name is COM1.
  auto empty = g.Open();
  QCOMPARE(empty->ComboPort->count(), 0);
  QCOMPARE(empty->ComboPort->currentText(), QString("COM1"));
}

void TestFormDevice::portListRefreshes() {
  TFixture f;
  f.ports = {{"/dev/ttyS0", "", false, 0, 0}};
  f.settings.ComPort = "/dev/ttyS0";
  auto form = f.Open();
  form->show();
  QCOMPARE(form->ComboPort->count(), 1);
  // An adapter plugged in while the window is open appears when the list drops down;
  // what the user typed stays.
  f.ports.append({"/dev/ttyUSB0", "", true, 0x0403, 0xEF11});
  // Typed before the drop-down opens, so the rebuild of the list must keep it as the current text.
  form->ComboPort->setEditText("/dev/my port");
  // Opening the drop-down rebuilds the list from the port callback; hidePopup only closes it
  // again.
  form->ComboPort->showPopup();
  form->ComboPort->hidePopup();
  QCOMPARE(Items(form->ComboPort), (QStringList{"/dev/ttyS0", "/dev/ttyUSB0  [Tarvo-Link]"}));
  QCOMPARE(form->ComboPort->currentText(), QString("/dev/my port"));
  form->accept();
  QCOMPARE(f.settings.ComPort, QString("/dev/my port"));
}

void TestFormDevice::specialBaud() {
  TFixture f;
  f.settings.ComSpecialBaudrate = 250000;
  f.settings.ComBaud = 250000;
  auto form = f.Open();
  // The special rate 250000 is appended as an eighth entry after the seven standard ones and is
  // preselected because ComBaud matches it.
  QCOMPARE(form->ComboBaud->count(), 8);
  QCOMPARE(form->ComboBaud->itemText(7), QString("250000"));
  QCOMPARE(form->ComboBaud->currentIndex(), 7);
  // Index 2 of the standard list (4800, 9600, 14400, ...) is 14400.
  form->ComboBaud->setCurrentIndex(2);
  form->accept();
  QCOMPARE(f.settings.ComBaud, 14400);

  TFixture g;
  auto plain = g.Open();
  QCOMPARE(plain->ComboBaud->count(), 7);
  QCOMPARE(plain->ComboBaud->currentText(), QString("9600"));
}

void TestFormDevice::baudNotInListRefusesOk() {
  TFixture f;
  f.settings.ComBaud = 250000; // no special rate configured
  f.settings.AsmAppendStop = true;
  auto form = f.Open();
  // 250000 is not among the seven standard rates, so nothing is selected and the baud text is
  // empty, which gives the "choose" message.
  QCOMPARE(form->ComboBaud->currentIndex(), -1);
  const TGlobalSettings before = f.settings;
  form->CheckAppendStop->setChecked(false);
  f.dialogs.ExpectError("Please choose a baud rate.");
  form->BtnOK->click();
  f.dialogs.VerifyAllAnswered();
  // OK is all or nothing: even the unrelated checkbox edit is not stored while the baud is
  // refused.
  QCOMPARE(form->result(), int(QDialog::Rejected)); // still open, nothing stored
  QVERIFY(f.settings == before);
  // Index 1 is 9600; the second OK then stores both the baud and the earlier checkbox edit.
  form->ComboBaud->setCurrentIndex(1);
  form->BtnOK->click();
  QCOMPARE(form->result(), int(QDialog::Accepted));
  QCOMPARE(f.settings.ComBaud, 9600);
  QCOMPARE(f.settings.AsmAppendStop, false);
}

void TestFormDevice::extendedIds() {
  TFixture f;
  f.probes = TProbes::All();
  f.settings.ConnectionType = ctZindelCAN;
  f.settings.ZindelExtID = true;
  f.settings.ZindelSendID = 2049;
  f.settings.ZindelRecvID = 0x1FFFFFFF;
  f.settings.Kvaser_CANSendID = 5000; // 11-bit group holding a larger value: cut at opening
  auto form = f.Open();
  TFormDevice::TCanFields &z = form->Zindel;
  // With extended identifiers on, both limits are 29 bits: 536870911 equals 0x1FFFFFFF.
  QCOMPARE(z.SendId->maximum(), 536870911);
  QCOMPARE(z.RecvId->maximum(), 536870911);
  QCOMPARE(z.SendId->value(), 2049);
  QCOMPARE(z.RecvId->value(), 0x1FFFFFFF);
  QCOMPARE(form->Kvaser.SendId->maximum(), 2047);
  // 5000 is 0x1388, and its low 11 bits are 0x388, or 904.
  QCOMPARE(form->Kvaser.SendId->value(), 5000 & 0x7FF);

  // Turning extended off cuts the current values as well as the limits: 2049 is 0x801, which
  // leaves 1.
  z.ExtId->setChecked(false);
  QCOMPARE(z.SendId->value(), 1);     // low 11 bits of 2049
  QCOMPARE(z.RecvId->value(), 2047);  // low 11 bits of 0x1FFFFFFF
  QCOMPARE(z.SendId->maximum(), 2047);
  QCOMPARE(z.RecvId->maximum(), 2047);
  // The other groups keep their own limits.
  QCOMPARE(form->Esd.SendId->maximum(), 2047);
  // Turning extended on again raises the limits but does not bring back the values that were cut.
  z.ExtId->setChecked(true);
  QCOMPARE(z.SendId->maximum(), 536870911);
  z.SendId->setValue(0x12345678);
  form->accept();
  QCOMPARE(f.settings.ZindelExtID, true);
  QCOMPARE(f.settings.ZindelSendID, 0x12345678u);
  // The receive identifier was cut to 2047 and never edited again, so OK stores the cut value.
  QCOMPARE(f.settings.ZindelRecvID, 2047u);
}

void TestFormDevice::canOpenEnables() {
  TFixture f;
  // CANopen on for the KORVO CAN kind: its node identifier is used and its send and receive
  // identifiers are not.
  f.settings.USB_CANopen = true;
  f.settings.USB_CANNodeID = 42;
  auto form = f.Open();
  QVERIFY(!form->KorvoCan.SendId->isEnabled());
  QVERIFY(!form->KorvoCan.RecvId->isEnabled());
  QVERIFY(form->KorvoCan.NodeId->isEnabled());
  QCOMPARE(form->KorvoCan.NodeId->value(), 42);
  // ESD keeps its default with CANopen off, so its enables are the opposite of KORVO's.
  QVERIFY(form->Esd.SendId->isEnabled());
  QVERIFY(!form->Esd.NodeId->isEnabled());
  form->KorvoCan.CanOpen->setChecked(false);
  QVERIFY(form->KorvoCan.SendId->isEnabled());
  QVERIFY(form->KorvoCan.RecvId->isEnabled());
  QVERIFY(!form->KorvoCan.NodeId->isEnabled());
  QVERIFY(form->Kvaser.CanOpen == nullptr); // the Kvaser kind has no CANopen settings
}

void TestFormDevice::canBus() {
  TFixture f;
  TCanMapping mapping;
  // {number} is replaced by the Number field as it is, whereas the default {index} is one below
  // it: Zindel Number 2 gives can1.
  mapping.Kvaser = "socketcan:vcan{number}";
  int asked = 0;
  TFormDeviceExtras extras;
  extras.CanMapping = &mapping;
  extras.CanInterfaces = [&](const QString &plugin) {
    ++asked;
    return plugin == "socketcan" ? QStringList{"can0", "vcan3"} : QStringList{};
  };
  // Built directly so that the CAN extras can be passed in; the search handler is left empty.
  TFormDevice form(f.settings, nullptr, f.dialogs, f.probes, {}, extras);
  QCOMPARE(form.Zindel.Bus->text(), QString("Bus: socketcan:can0"));
  // The Kvaser number starts at 0, giving vcan0, which the plug-in does not list; vcan3 is listed,
  // so 3 shows no note.
  QCOMPARE(form.Kvaser.Bus->text(), QString("Bus: socketcan:vcan0 (not found)"));
  form.Kvaser.Number->setValue(3);
  QCOMPARE(form.Kvaser.Bus->text(), QString("Bus: socketcan:vcan3"));
  form.Zindel.Number->setValue(2);
  // can1 is not among the interfaces listed, so the bus text gains the note.
  QCOMPARE(form.Zindel.Bus->text(), QString("Bus: socketcan:can1 (not found)"));
  QCOMPARE(asked, 1); // the layer is asked once per plug-in
}

void TestFormDevice::usbLists() {
  TFixture f;
  f.probes.Ftdi = true;
  // Devices described as MOLdapter_KORVO are offered as "KORVO serial" in all three KORVO lists;
  // VRAX-6110 goes to the direct USB list.
  f.ftdi.AddDevice({"MOLdapter_KORVO", "KV1", "/dev/null"});
  f.ftdi.AddDevice({"MOLdapter_KORVO", "KV2", "/dev/null"});
  f.ftdi.AddDevice({"VRAX-6110", "U7", "/dev/null"});
  f.settings.ConnectionType = ctKorvoRS485;
  f.settings.USB_RS485Device = "KORVO KV2";
  f.settings.USB_CANDevice = "KORVO gone";
  f.settings.USBDevice = "VRAX-6110 U7";
  auto form = f.Open();
  QCOMPARE(Items(form->ComboRS485Device), (QStringList{"KORVO KV1", "KORVO KV2"}));
  QCOMPARE(Items(form->ComboIICDevice), (QStringList{"KORVO KV1", "KORVO KV2"}));
  // A stored device that is not plugged in stays in its list (and chosen).
  QCOMPARE(Items(form->KorvoCan.Device), (QStringList{"KORVO KV1", "KORVO KV2", "KORVO gone"}));
  QCOMPARE(Items(form->ComboUSBDevice), QStringList{"VRAX-6110 U7"});
  QCOMPARE(form->ComboRS485Device->currentText(), QString("KORVO KV2"));
  QCOMPARE(form->KorvoCan.Device->currentText(), QString("KORVO gone"));
  QCOMPARE(form->ComboUSBDevice->currentIndex(), 0);
  QCOMPARE(form->ComboRS485Baud->currentText(), QString("9600"));
  form->ComboRS485Device->setCurrentIndex(0);
  // Index 2 of the RS485 list is 19200; what is stored is the index, 2, not the rate.
  form->ComboRS485Baud->setCurrentIndex(2);
  form->SpinRS485Address->setValue(9);
  form->accept();
  QCOMPARE(f.settings.ConnectionType, uint8_t(ctKorvoRS485));
  QCOMPARE(f.settings.USB_RS485Device, QString("KORVO KV1"));
  QCOMPARE(f.settings.USB_RS485Baud, uint8_t(2));
  QCOMPARE(f.settings.USB_RS485Address, uint8_t(9));
  QCOMPARE(f.settings.USB_CANDevice, QString("KORVO gone")); // another kind: untouched
}

// OK with a kind whose stored device is not plugged in keeps that device's name.
void TestFormDevice::unpluggedDeviceIsKept_data() {
  QTest::addColumn<int>("type");
  QTest::newRow("KORVO CAN") << int(ctKorvoCAN);
  QTest::newRow("KORVO IIC") << int(ctKorvoIIC);
  QTest::newRow("KORVO RS485") << int(ctKorvoRS485);
  QTest::newRow("direct USB") << int(ctUSBDirect);
}

void TestFormDevice::unpluggedDeviceIsKept() {
  QFETCH(int, type);
  TFixture f;
  f.probes.Ftdi = true;
  f.ftdi.AddDevice({"MOLdapter_KORVO", "KV1", "/dev/null"});
  f.settings.ConnectionType = uint8_t(type);
  f.settings.USB_CANDevice = f.settings.USB_IICDevice = f.settings.USB_RS485Device = "KORVO away";
  f.settings.USBDevice = "VRAX-1180 away";
  auto form = f.Open();
  form->accept();
  QCOMPARE(f.settings.USB_CANDevice, QString("KORVO away"));
  QCOMPARE(f.settings.USB_IICDevice, QString("KORVO away"));
  QCOMPARE(f.settings.USB_RS485Device, QString("KORVO away"));
  QCOMPARE(f.settings.USBDevice, QString("VRAX-1180 away"));
}

// A new settings file names the port COM1, which does not exist here: the window
// offers the first port it lists; the setting changes only with OK.
void TestFormDevice::comPortNamePreselectsFirstPort() {
  TFixture f;
  // The list is sorted, so index 0 is /dev/ttyS0 even though /dev/ttyUSB0 comes first here.
  f.ports = {{"/dev/ttyUSB0", "", false, 0, 0}, {"/dev/ttyS0", "", false, 0, 0}};
  QCOMPARE(f.settings.ComPort, QString("COM1"));
  auto form = f.Open();
  QCOMPARE(form->ComboPort->currentIndex(), 0);
  form->reject();
  QCOMPARE(f.settings.ComPort, QString("COM1"));
  // A second window on the same settings, still naming COM1, so the same first port is preselected
  // and OK stores it this time.
  auto again = f.Open();
  again->accept();
  QCOMPARE(f.settings.ComPort, PortNameOfEntry(again->ComboPort->itemText(0)));
  QVERIFY(f.settings.ComPort.startsWith("/dev/"));
}

// The window keeps one size whichever kind is shown, so OK and Cancel stay in place.
void TestFormDevice::oneSizeForEveryKind() {
  TFixture f;
  // All probes present, so every row is accepted and no information box interrupts the loop.
  f.probes = TProbes::All();
  auto form = f.Open();
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  const QSize first = form->size();
  for (int row = 0; row < form->ListInterface->count(); ++row) {
    form->ListInterface->setCurrentRow(row);
    QCoreApplication::processEvents();
    QCOMPARE(form->size(), first);
  }
}

void TestFormDevice::searchStoresFirst() {
  TFixture f;
  f.ports = {{"/dev/ttyS0", "", false, 0, 0}, {"/dev/ttyS1", "", false, 0, 0}};
  f.settings.ComPort = "/dev/ttyS0";
  // The first search finds address 17; the second finds nothing.
  QList<int> answers{17, -1};
  QString portSeen;
  int baudSeen = 0;
  // Records the settings as they stand when the search runs, to show that the port and baud fields
  // were stored before it.
  f.search = [&](QWidget *) {
    portSeen = f.settings.ComPort;
    baudSeen = f.settings.ComBaud;
    return answers.takeFirst();
  };
  auto form = f.Open();
  form->ComboPort->setCurrentIndex(1);
  // Index 6 of the standard list is 115200.
  form->ComboBaud->setCurrentIndex(6);
  form->BtnSearch->click();
  QCOMPARE(portSeen, QString("/dev/ttyS1"));
  QCOMPARE(baudSeen, 115200);
  QCOMPARE(form->SpinComAddress->value(), 17);
  QCOMPARE(f.settings.ComAddress, uint8_t(1)); // the address found is only in the field
  // No module chosen: the address stays; this search stored the 17 first.
  form->BtnSearch->click();
  QCOMPARE(form->SpinComAddress->value(), 17);
  form->reject();
  // Stored by the searches even though the window was cancelled.
  QCOMPARE(f.settings.ComPort, QString("/dev/ttyS1"));
  QCOMPARE(f.settings.ComAddress, uint8_t(17));
}

void TestFormDevice::browseIncludePath() {
  TFixture f;
  f.settings.AsmIncludePath = "/old";
  auto form = f.Open();
  // Two folder answers in turn: the first picks a path and checks the caption, the second is
  // empty, which acts as Cancel.
  f.dialogs.ExpectFolder("/usr/share/kapl", "Assembler include file path:").ExpectFolder("");
  form->BtnIncludePath->click();
  QCOMPARE(form->EditIncludePath->text(), QString("/usr/share/kapl"));
  form->BtnIncludePath->click(); // cancelled: the path stays
  QCOMPARE(form->EditIncludePath->text(), QString("/usr/share/kapl"));
  f.dialogs.VerifyAllAnswered();
  // The folder dialog opens at the path stored in the settings, not at the edit's later text.
  QCOMPARE(f.dialogs.Questions().at(0).initial, QString("/old"));
  form->accept();
  QCOMPARE(f.settings.AsmIncludePath, QString("/usr/share/kapl"));
}


// The module type of the editor's help: shown from the settings, chosen with the keys,
// stored by OK; a type the list does not have shows the unknown type.
void TestFormDevice::helpModuleType() {
  TFixture f;
  f.settings.HelpModuleType = 4201;
  auto form = f.Open();
  form->show();
  QCOMPARE(form->ComboHelpModule->currentText(), QString("VRAX-4201"));
  QCOMPARE(form->ComboHelpModule->itemText(0), QString("Unknown Module Type"));
  // The combo must be on the shown tab and have focus for the typed keys to reach it and select by
  // its text.
  form->PageControl->setCurrentIndex(0);
  form->ComboHelpModule->setFocus();
  QTest::keyClicks(form->ComboHelpModule, "VRAX-1110");
  QCOMPARE(form->ComboHelpModule->currentText(), QString("VRAX-1110"));
  QTest::mouseClick(form->BtnOK, Qt::LeftButton);
  QCOMPARE(f.settings.HelpModuleType, 1110);

  TFixture g;
  g.settings.HelpModuleType = 12345;
  auto other = g.Open();
  // A type the list lacks shows the unknown entry at index 0, and OK then stores that entry's
  // value, 9999, not 12345.
  QCOMPARE(other->ComboHelpModule->currentIndex(), 0);
  other->BtnOK->click();
  QCOMPARE(g.settings.HelpModuleType, 9999);
}

// Widgets need a full QApplication here, unlike the GUI-less tests.
QTEST_MAIN(TestFormDevice)
#include "test_formdevice.moc"
