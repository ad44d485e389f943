// The options window.

#include "comm/ui/formdevice.h"

#include "comm/canlayer.h"
#include "comm/requestengine.h"
#include "core/userdialogs.h"
#include "modules/modulecatalogue.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

// Replaces the entries with a fresh list from Entries and keeps what the field showed; without an
// Entries source the list is left as it is. If the old text is still listed, its entry is
// selected; otherwise the text stays in the edit field. For example, a typed port that is no
// longer listed remains visible and is what currentText() returns.
void TRefreshingComboBox::Refresh() {
  if (!Entries) return;
  const QString text = currentText();
  // Signals stay blocked until the end of the method, so clearing and refilling the list sends no
  // index or text changes to listeners.
  const QSignalBlocker block(this);
  clear();
  addItems(Entries());
  const int i = findText(text);
  if (i >= 0) setCurrentIndex(i);
  else setEditText(text);
}

// Refreshes before the base class opens the list, so ports plugged in while the window is open
// appear in the drop-down.
void TRefreshingComboBox::showPopup() {
  Refresh();
  QComboBox::showPopup();
}

namespace {

// Creates a spin box owned by parent, with an object name so that findChild can locate it by name.
QSpinBox *Spin(QWidget *parent, const QString &name, int min, int max) {
  auto *s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(min, max);
  return s;
}

// Creates a combo box with the object name and initial entries; an empty list leaves it for later
// filling.
QComboBox *Combo(QWidget *parent, const QString &name, const QStringList &items) {
  auto *c = new QComboBox(parent);
  c->setObjectName(name);
  c->addItems(items);
  return c;
}

// Selects the entry equal to text, or none.
void SelectText(QComboBox *c, const QString &text) { c->setCurrentIndex(text.isEmpty() ? -1 : c->findText(text)); }

// Selects a stored device; one that is not plugged in now is added to the list, so
// that OK keeps the user's setting instead of storing an empty name.
void SelectDevice(QComboBox *c, const QString &text) {
  // An empty name adds no entry, and SelectText then leaves the box with no selection (index -1).
  if (!text.isEmpty() && c->findText(text) < 0) c->addItem(text);
  SelectText(c, text);
}

// A port name of the other platform's kind (COM1 ... COM256), the default of a new
// settings file: it names no port here.
bool IsComPortName(const QString &name) {
  // Compiled once because it is static. Case-insensitive, so "com7" matches; only one to three
  // digits are accepted, so "COM1234" does not.
  static const QRegularExpression com(QStringLiteral("^COM[0-9]{1,3}$"), QRegularExpression::CaseInsensitiveOption);
  return com.match(name).hasMatch();
}

// Turns a stored index into one the combo box accepts: 3 with 9 entries stays 3, while 12 or -2
// become -1, which means no selection.
int ClampIndex(int index, int count) { return index >= 0 && index < count ? index : -1; }

} // namespace

// Order matters: every page is built and its signals connected before FillFromSettings writes the
// stored values into the widgets. The window then opens on the connection tab.
TFormDevice::TFormDevice(TGlobalSettings &settings, TRequestEngine *engine, TMessageService &messages,
                         const TLibraryProbes &probes, std::function<int(QWidget *)> search, TFormDeviceExtras extras,
                         QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      settings_(settings), engine_(engine), messages_(messages), probes_(probes), search_(std::move(search)),
      extras_(std::move(extras)) {
  setObjectName("FormDevice");
  setWindowTitle("Options");
  // When no FTDI layer is given, the engine's layer is used; with a null engine Ftdi stays null
  // and the USB device lists stay empty (see FillFromSettings).
  if (!extras_.Ftdi && engine_) extras_.Ftdi = &engine_->FtdiLayer();

  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  PageControl->setMinimumWidth(360); // the same width whichever group is shown
  auto *asmPage = new QWidget;
  auto *connPage = new QWidget;
  auto *debugPage = new QWidget;
  PageControl->addTab(asmPage, "Assembler");
  PageControl->addTab(connPage, "Co&nnection");
  PageControl->addTab(debugPage, "Debugger");
  // These must run before FillFromSettings, which writes into the widgets they create.
  BuildAssemblerPage(asmPage);
  BuildConnectionPage(connPage);

  auto *debugForm = new QFormLayout(debugPage);
  SpinAnimationDelay = Spin(debugPage, "SpinAnimationDelay", 0, 10000);
  debugForm->addRow("Animation Delay (ms):", SpinAnimationDelay);

  auto *buttons = new QDialogButtonBox(this);
  BtnOK = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  BtnOK->setObjectName("BtnOK");
  // Being the default button, OK is triggered by Enter.
  BtnOK->setDefault(true);
  BtnCancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  BtnCancel->setObjectName("BtnCancel");
  // The accepted signal goes to the overridden accept, which closes the window only when Store
  // succeeds.
  connect(buttons, &QDialogButtonBox::accepted, this, &TFormDevice::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TFormDevice::reject);

  auto *main = new QVBoxLayout(this);
  main->addWidget(PageControl);
  main->addWidget(buttons);
  // The layout fixes the window at its size hint.
  main->setSizeConstraint(QLayout::SetFixedSize); // not resizable

  FillFromSettings();
  // Index 1 is the "Co&nnection" tab added above.
  PageControl->setCurrentIndex(1);
}

TFormDevice::~TFormDevice() = default;

void TFormDevice::BuildAssemblerPage(QWidget *page) {
  auto *v = new QVBoxLayout(page);
  v->addWidget(new QLabel("Include file path:", page));
  auto *row = new QHBoxLayout;
  EditIncludePath = new QLineEdit(page);
  EditIncludePath->setObjectName("EditIncludePath");
  BtnIncludePath = new QPushButton("...", page);
  BtnIncludePath->setObjectName("BtnIncludePath");
  BtnIncludePath->setFixedWidth(30);
  // Without a dialog service the button is disabled; BrowseIncludePath also returns early in that
  // case.
  BtnIncludePath->setEnabled(extras_.Dialogs != nullptr);
  connect(BtnIncludePath, &QPushButton::clicked, this, &TFormDevice::BrowseIncludePath);
  row->addWidget(EditIncludePath);
  row->addWidget(BtnIncludePath);
  v->addLayout(row);
  CheckAppendStop = new QCheckBox("A&utomatically append a \"STOP\" command", page);
  CheckAppendStop->setObjectName("CheckAppendStop");
  CheckSymbolFile = new QCheckBox("&Generate a symbol file", page);
  CheckSymbolFile->setObjectName("CheckSymbolFile");
  CheckBinaryFile = new QCheckBox("&Write output to binary file", page);
  CheckBinaryFile->setObjectName("CheckBinaryFile");
  v->addWidget(CheckAppendStop);
  v->addWidget(CheckSymbolFile);
  v->addWidget(CheckBinaryFile);
  // The module type the editor's help names parameters for while no module has told
  // its version: the unknown type, then the types of the module-type selection.
  auto *help = new QLabel("&Module type for the editor's help (when no module is connected):", page);
  ComboHelpModule = new QComboBox(page);
  ComboHelpModule->setObjectName("ComboHelpModule");
  // Item data holds the module type number. FillFromSettings looks it up with findData and Store
  // reads it back with currentData.
  ComboHelpModule->addItem(QString::fromUtf8(ModuleCatalogue[UnknownModuleIndex].Name.data(),
                                             qsizetype(ModuleCatalogue[UnknownModuleIndex].Name.size())),
                           UnknownModuleType);
  for (const TModuleDescriptor &d : ModuleDescriptorTable)
    ComboHelpModule->addItem(QString::fromUtf8(d.Name.data(), qsizetype(d.Name.size())), d.Number);
  // Lets the label's &M mnemonic focus the combo box.
  help->setBuddy(ComboHelpModule);
  v->addSpacing(8);
  v->addWidget(help);
  v->addWidget(ComboHelpModule);
  v->addStretch();
}

// Builds one CAN group and fills f with its widgets. The group box has no parent yet; it is
// reparented when BuildConnectionPage puts it into its holder page.
QGroupBox *TFormDevice::BuildCanGroup(const QString &name, const QString &title, TCanFields &f, bool hasDevice,
                                      bool hasTermination, bool hasCanOpen, uint8_t kind) {
  auto *g = new QGroupBox(title);
  g->setObjectName("Group" + name);
  auto *form = new QFormLayout(g);
  // A KORVO adapter is chosen by name from the USB device list; the other kinds use a numeric
  // card, net or channel.
  if (hasDevice) {
    f.Device = Combo(g, name + "Device", {});
    form->addRow("Device:", f.Device);
  } else {
    const bool zindel = kind == ckZindel;
    // Zindel devices are numbered from 1; ESD nets and Kvaser channels start at 0.
    f.Number = Spin(g, name + "Number", zindel ? 1 : 0, 255);
    form->addRow(kind == ckZindel ? "Device:" : kind == ckEsd ? "Net:" : "Channel:", f.Number);
    f.Bus = new QLabel(g);
    f.Bus->setObjectName(name + "Bus");
    form->addRow(QString(), f.Bus);
    // f is one of the window's TCanFields members, so the captured reference stays valid as long
    // as the window exists. Every number change recomputes the bus label.
    connect(f.Number, &QSpinBox::valueChanged, this, [this, &f, kind] { UpdateBus(f, kind); });
  }
  // The selected index is the stored bit-rate value itself (see FillCan and ReadCan).
  f.Bitrate = Combo(g, name + "Bitrate", CanBitrateList());
  form->addRow("Bit rate (kbit/s):", f.Bitrate);
  if (hasTermination) {
    f.Termination = new QCheckBox("T&ermination", g);
    f.Termination->setObjectName(name + "Termination");
    form->addRow(QString(), f.Termination);
  }
  // The ranges start at the standard-ID maximum; FillCan and ExtIdToggled raise them when extended
  // IDs are on. The receive ID starts at 1, while the send ID may be 0.
  f.SendId = Spin(g, name + "SendID", 0, int(MaxStandardCanId));
  form->addRow("Send ID:", f.SendId);
  f.RecvId = Spin(g, name + "RecvID", 1, int(MaxStandardCanId));
  form->addRow("Receive ID:", f.RecvId);
  f.ExtId = new QCheckBox("Extended IDs", g);
  f.ExtId->setObjectName(name + "ExtID");
  form->addRow(QString(), f.ExtId);
  connect(f.ExtId, &QCheckBox::toggled, this, [this, &f](bool on) { ExtIdToggled(f, on); });
  if (hasCanOpen) {
    // CANopen tunnelling is kept in the settings but not offered: both controls stay
    // hidden, their enable rule still applies to the identifiers.
    f.CanOpen = new QCheckBox("CANopen", g);
    f.CanOpen->setObjectName(name + "CANopen");
    f.NodeId = Spin(g, name + "NodeID", 1, 127);
    // These two widgets are never added to the form layout, only parented to the group.
    f.CanOpen->hide();
    f.NodeId->hide();
    connect(f.CanOpen, &QCheckBox::toggled, this, [this, &f](bool on) { CanOpenToggled(f, on); });
  }
  return g;
}

// Each list item carries its connection type in Qt::UserRole. Row order follows
// ConnectionTypeEntries and not the type numbers, so rows and types are mapped through that data
// and ConnectionTypeEntry.
void TFormDevice::BuildConnectionPage(QWidget *page) {
  auto *v = new QVBoxLayout(page);
  ListInterface = new QListWidget(page);
  ListInterface->setObjectName("ListInterface");
  for (const TInterfaceIndex &e : ConnectionTypeEntries()) {
    auto *item = new QListWidgetItem(e.Text, ListInterface);
    item->setData(Qt::UserRole, int(e.Index));
  }
  // Sized so every entry shows without scrolling. For example, 9 rows of 18 pixels with a 1-pixel
  // frame give 162 + 2 + 4 = 168.
  ListInterface->setFixedHeight(ListInterface->sizeHintForRow(0) * ListInterface->count() +
                                2 * ListInterface->frameWidth() + 4);
  v->addWidget(ListInterface);

  // Serial port
  auto *serial = new QGroupBox("RS232 / RS485");
  serial->setObjectName("GroupSerial");
  auto *sf = new QFormLayout(serial);
  ComboPort = new TRefreshingComboBox(serial);
  ComboPort->setObjectName("ComboPort");
  ComboPort->setEditable(true);
  // A typed port name is kept only as edit text and never becomes a list entry; Store reads it
  // through currentText.
  ComboPort->setInsertPolicy(QComboBox::NoInsert);
  ComboPort->setMinimumWidth(220);
  ComboPort->Entries = [this] { return PortEntries(); };
  sf->addRow("Port:", ComboPort);
  ComboBaud = Combo(serial, "ComboBaud", {});
  sf->addRow("Baud:", ComboBaud);
  SpinComAddress = Spin(serial, "SpinComAddress", 0, 255);
  BtnSearch = new QPushButton("&Search...", serial);
  BtnSearch->setObjectName("BtnSearch");
  BtnSearch->setEnabled(bool(search_));
  connect(BtnSearch, &QPushButton::clicked, this, &TFormDevice::Search);
  auto *addrRow = new QHBoxLayout;
  addrRow->addWidget(SpinComAddress);
  addrRow->addWidget(BtnSearch);
  sf->addRow("Address:", addrRow);
  // Groups is indexed by connection type, which is how ShowGroupOf finds the page to show.
  Groups[ctSerial] = serial;

  Groups[ctZindelCAN] = BuildCanGroup("Zindel", "CAN (Zindel)", Zindel, false, true, true, ckZindel);
  Groups[ctKorvoCAN] = BuildCanGroup("KorvoCAN", "CAN (KORVO)", KorvoCan, true, false, true, ctKorvoCAN);

  auto *iic = new QGroupBox("IIC (KORVO)");
  iic->setObjectName("GroupKorvoIIC");
  auto *iicForm = new QFormLayout(iic);
  ComboIICDevice = Combo(iic, "ComboIICDevice", {});
  SpinIICAddress = Spin(iic, "SpinIICAddress", 0, 255);
  iicForm->addRow("Device:", ComboIICDevice);
  iicForm->addRow("Address:", SpinIICAddress);
  Groups[ctKorvoIIC] = iic;

  auto *usb = new QGroupBox("USB");
  usb->setObjectName("GroupUSB");
  auto *usbForm = new QFormLayout(usb);
  ComboUSBDevice = Combo(usb, "ComboUSBDevice", {});
  usbForm->addRow("Device:", ComboUSBDevice);
  Groups[ctUSBDirect] = usb;

  auto *rs485 = new QGroupBox("RS485 (KORVO)");
  rs485->setObjectName("GroupKorvoRS485");
  auto *rsForm = new QFormLayout(rs485);
  ComboRS485Device = Combo(rs485, "ComboRS485Device", {});
  ComboRS485Baud = Combo(rs485, "ComboRS485Baud", KorvoRS485BaudList());
  SpinRS485Address = Spin(rs485, "SpinRS485Address", 0, 255);
  rsForm->addRow("Device:", ComboRS485Device);
  rsForm->addRow("Baud:", ComboRS485Baud);
  rsForm->addRow("Address:", SpinRS485Address);
  Groups[ctKorvoRS485] = rs485;

  Groups[ctESDCAN] = BuildCanGroup("ESD", "CAN (ESD)", Esd, false, false, true, ckEsd);
  Groups[ctKvaserCAN] = BuildCanGroup("Kvaser", "CAN (Kvaser)", Kvaser, false, false, false, ckKvaser);

  auto *virt = new QGroupBox("Virtual module");
  virt->setObjectName("GroupVirtual");
  auto *vf = new QFormLayout(virt);
  SpinVirtualAddress = Spin(virt, "SpinVirtualAddress", 0, 255);
  vf->addRow("Address:", SpinVirtualAddress);
  auto *note = new QLabel("A module simulated inside the workbench; no hardware is needed.", virt);
  note->setWordWrap(true);
  vf->addRow(note);
  Groups[ctVirtualModule] = virt;
  // The serial and the virtual module's address are the same setting.
  connect(SpinComAddress, &QSpinBox::valueChanged, SpinVirtualAddress, &QSpinBox::setValue);
  // This two-way link does not loop, because a spin box emits valueChanged only when its value
  // actually changes.
  connect(SpinVirtualAddress, &QSpinBox::valueChanged, SpinComAddress, &QSpinBox::setValue);

  // One page per kind: the window keeps one size whichever kind is shown.
  GroupStack = new QStackedWidget(page);
  GroupStack->setObjectName("GroupStack");
  // Each group sits in a holder page with a stretch below it, so the group stays at the top.
  // ShowGroupOf selects the holder through the group's parentWidget.
  for (QGroupBox *g : Groups) {
    auto *holder = new QWidget;
    auto *hv = new QVBoxLayout(holder);
    hv->setContentsMargins(0, 0, 0, 0);
    hv->addWidget(g);
    hv->addStretch();
    GroupStack->addWidget(holder);
  }
  v->addWidget(GroupStack);
  v->addStretch();
  // Connected last, so building the list does not call InterfaceChanged.
  connect(ListInterface, &QListWidget::currentRowChanged, this, &TFormDevice::InterfaceChanged);
}

QStringList TFormDevice::PortEntries() const {
  // Port descriptions come from the injected source when one is given, otherwise from the system;
  // BuildSerialPortList turns them into the displayed names.
  return BuildSerialPortList(extras_.SerialPorts ? extras_.SerialPorts() : SystemSerialPorts());
}

// Writes one CAN kind's stored values into its group. Widgets the kind lacks (Number, Device,
// Termination, CanOpen) are skipped.
void TFormDevice::FillCan(TCanFields &f, uint32_t number, const QString &device, uint8_t baud, bool term,
                          uint32_t send, uint32_t recv, bool ext, bool canOpen, uint32_t node) {
  if (f.Number) f.Number->setValue(int(number));
  if (f.Device) SelectDevice(f.Device, device);
  // A stored bit rate outside the list leaves no selection; ReadCan then keeps the stored value.
  f.Bitrate->setCurrentIndex(ClampIndex(baud, f.Bitrate->count()));
  if (f.Termination) f.Termination->setChecked(term);
  {
    // With signals blocked, ExtIdToggled does not run here, so it cannot cut or clamp the stored
    // IDs before the correct maxima are set below.
    const QSignalBlocker block(f.ExtId);
    f.ExtId->setChecked(ext);
  }
  if (!ext) {
    // In standard mode the stored IDs are cut to 11 bits; the receive ID passes 1 as its floor,
    // matching its spin box minimum.
    send = CutCanIdTo11Bits(send);
    recv = CutCanIdTo11Bits(recv, 1);
  }
  // The maximum is set before the value; otherwise an extended ID would be clamped to the box's
  // initial 11-bit limit.
  f.SendId->setMaximum(int(MaxCanId(ext)));
  f.RecvId->setMaximum(int(MaxCanId(ext)));
  f.SendId->setValue(int(send));
  f.RecvId->setValue(int(recv));
  if (f.CanOpen) {
    f.NodeId->setValue(int(node));
    f.CanOpen->setChecked(canOpen);
    // Called directly because setChecked emits toggled only on a change, so unchecked-to-unchecked
    // would leave the ID enables unapplied.
    CanOpenToggled(f, canOpen);
  }
}

void TFormDevice::FillFromSettings() {
  const TGlobalSettings &s = settings_;
  EditIncludePath->setText(s.AsmIncludePath);
  CheckAppendStop->setChecked(s.AsmAppendStop);
  CheckSymbolFile->setChecked(s.AsmCreateSymbolFile);
  CheckBinaryFile->setChecked(s.AsmCreateBinaryFile);
  {
    const int help = ComboHelpModule->findData(s.HelpModuleType);
    // An unknown stored type falls back to entry 0, the unknown-module entry.
    ComboHelpModule->setCurrentIndex(help >= 0 ? help : 0);
  }
  // The value is limited in uint32_t before the int cast, so a large stored delay becomes 10000
  // and does not overflow.
  SpinAnimationDelay->setValue(int(std::min<uint32_t>(s.DebugAnimationDelay, 10000)));

  // Serial port: the stored port stays in the field when the system does not list it.
  const QStringList ports = PortEntries();
  // There are three cases. A listed port is selected. A COM-style name on a system that lists
  // ports selects the first port. Any other name stays as edit text. For example, a stored "COM3"
  // with ports listed shows the first port, and OK stores that port.
  ComboPort->addItems(ports);
  const int port = FindPortEntry(ports, s.ComPort);
  if (port >= 0) ComboPort->setCurrentIndex(port);
  else if (IsComPortName(s.ComPort) && !ports.isEmpty()) ComboPort->setCurrentIndex(0); // stored on OK only
  else ComboPort->setEditText(s.ComPort);
  ComboBaud->addItems(BaudList(s.ComSpecialBaudrate));
  ComboBaud->setCurrentIndex(FindBaudEntry(BaudList(s.ComSpecialBaudrate), s.ComBaud));
  SpinComAddress->setValue(s.ComAddress);

  TUsbDeviceLists usb;
  // The lists stay empty without an FTDI layer or when it reports itself unavailable. The KORVO
  // list feeds all three KORVO combo boxes.
  if (extras_.Ftdi && extras_.Ftdi->Available()) usb = BuildUsbDeviceLists(extras_.Ftdi->ListDevices());
  // The detected devices are added before FillCan and SelectDevice, so a stored device that is
  // plugged in matches its entry and is not added a second time.
  KorvoCan.Device->addItems(usb.Korvo);
  ComboIICDevice->addItems(usb.Korvo);
  ComboRS485Device->addItems(usb.Korvo);
  ComboUSBDevice->addItems(usb.DirectUsb);

  FillCan(Zindel, s.ZindelDevice, {}, s.ZindelBaud, s.ZindelTerm, s.ZindelSendID, s.ZindelRecvID, s.ZindelExtID,
          s.Zindel_CANopen, s.ZindelNodeID);
  // KORVO has a device name instead of a number, so 0 and the absent termination are ignored.
  FillCan(KorvoCan, 0, s.USB_CANDevice, s.USB_CANBaud, false, s.USB_CANSendID, s.USB_CANRecvID, s.USB_CANExtID,
          s.USB_CANopen, s.USB_CANNodeID);
  FillCan(Esd, s.ESD_CANNet, {}, s.ESD_CANBaud, false, s.ESD_CANSendID, s.ESD_CANRecvID, s.ESD_CANExtID,
          s.ESD_CANopen, s.ESD_CANNodeID);
  FillCan(Kvaser, s.Kvaser_CANChannel, {}, s.Kvaser_CANBaud, false, s.Kvaser_CANSendID, s.Kvaser_CANRecvID,
          s.Kvaser_CANExtID, false, 0);
  // Called explicitly because setValue emits no signal when the stored number equals the spin
  // box's starting value (Zindel 1, ESD and Kvaser 0), which would leave the label empty.
  UpdateBus(Zindel, ckZindel);
  UpdateBus(Esd, ckEsd);
  UpdateBus(Kvaser, ckKvaser);

  SelectDevice(ComboIICDevice, s.USB_IICDevice);
  SpinIICAddress->setValue(s.USB_IICAddress);
  SelectDevice(ComboUSBDevice, s.USBDevice);
  SelectDevice(ComboRS485Device, s.USB_RS485Device);
  ComboRS485Baud->setCurrentIndex(ClampIndex(s.USB_RS485Baud, ComboRS485Baud->count()));
  SpinRS485Address->setValue(s.USB_RS485Address);

  // The availability check at opening: an unavailable type falls back to the serial
  // port at once, in the settings too.
  uint8_t type = s.ConnectionType;
  // This is the only write to settings_ outside Store.
  if (!ConnectionTypeAvailable(type, probes_)) {
    type = ctSerial;
    settings_.ConnectionType = ctSerial;
  }
  int row = ConnectionTypeEntry(type);
  if (row < 0) row = 0; // a type the workbench does not know shows the serial port
  {
    // Blocked so InterfaceChanged does not run here; shownRow_ and the shown group are set by hand
    // just below.
    const QSignalBlocker block(ListInterface);
    ListInterface->setCurrentRow(row);
  }
  shownRow_ = row;
  ShowGroupOf(SelectedType());
}

uint8_t TFormDevice::SelectedType() const {
  const QListWidgetItem *item = ListInterface->currentItem();
  // With no current item the serial port type is reported.
  return item ? uint8_t(item->data(Qt::UserRole).toInt()) : uint8_t(ctSerial);
}

void TFormDevice::ShowGroupOf(uint8_t type) {
  // A type with no group leaves the stack on the page it already shows.
  if (type < 9 && Groups[type]) GroupStack->setCurrentWidget(Groups[type]->parentWidget());
}

void TFormDevice::InterfaceChanged(int row) {
  // Row -1 means there is no current item; nothing is shown or changed.
  if (row < 0) return;
  const uint8_t type = uint8_t(ListInterface->item(row)->data(Qt::UserRole).toInt());
  if (!ConnectionTypeAvailable(type, probes_)) {
    // The list goes back to the kind shown once the click that chose this row has been
    // handled completely (a mouse press selects the row after making it current).
    QMetaObject::invokeMethod(this, [this, type] {
      {
        const QSignalBlocker block(ListInterface);
        ListInterface->setCurrentRow(shownRow_);
      }
      messages_.ShowMessageBox(UnavailableMessage(type), mkInformation, mbOK);
    }, Qt::QueuedConnection);
    return;
  }
  // Only an available type becomes the remembered row and shows its group.
  shownRow_ = row;
  ShowGroupOf(type);
}

void TFormDevice::ExtIdToggled(TCanFields &f, bool on) {
  if (on) {
    // Turning extended IDs on only widens the range; the current values are kept.
    f.SendId->setMaximum(int(MaxExtendedCanId));
    f.RecvId->setMaximum(int(MaxExtendedCanId));
    return;
  }
  // Cut first: lowering the maximum first would clamp instead of cutting.
  const uint32_t send = CutCanIdTo11Bits(uint32_t(f.SendId->value()));
  const uint32_t recv = CutCanIdTo11Bits(uint32_t(f.RecvId->value()), uint32_t(f.RecvId->minimum()));
  f.SendId->setValue(int(send));
  f.RecvId->setValue(int(recv));
  f.SendId->setMaximum(int(MaxStandardCanId));
  f.RecvId->setMaximum(int(MaxStandardCanId));
}

void TFormDevice::CanOpenToggled(TCanFields &f, bool on) {
  // Enables are derived from the CANopen state by CanOpenEnables. NodeId is checked for null
  // because a kind may have no CANopen controls.
  const TCanOpenEnables e = CanOpenEnables(on);
  f.SendId->setEnabled(e.SendId);
  f.RecvId->setEnabled(e.RecvId);
  if (f.NodeId) f.NodeId->setEnabled(e.NodeId);
}

void TFormDevice::UpdateBus(TCanFields &f, uint8_t kind) {
  // KORVO has no bus label, and without a CAN mapping the label stays empty.
  if (!f.Bus) return;
  if (!extras_.CanMapping) return;
  // The callback hands CanBusText the interface list of a plug-in. Lists are cached in
  // canInterfaces_ for the window's life, so repeated number changes do not query the CAN layer
  // again.
  f.Bus->setText(CanBusText(*extras_.CanMapping, kind, f.Number->value(), [this](const QString &plugin) {
    // Asked once per plug-in while the window is open.
    auto it = canInterfaces_.find(plugin);
    if (it == canInterfaces_.end())
      it = canInterfaces_.insert(plugin, extras_.CanInterfaces ? extras_.CanInterfaces(plugin) : CanInterfacesOf(plugin));
    return *it;
  }));
}

void TFormDevice::BrowseIncludePath() {
  if (!extras_.Dialogs) return;
  const QString dir = extras_.Dialogs->FolderName("Assembler include file path:", EditIncludePath->text());
  // An empty result, as from a cancelled browser, keeps the current path.
  if (!dir.isEmpty()) EditIncludePath->setText(dir);
}

void TFormDevice::ReadCan(const TCanFields &f, uint32_t &send, uint32_t &recv, bool &ext, uint8_t &baud) const {
  send = uint32_t(f.SendId->value());
  recv = uint32_t(f.RecvId->value());
  ext = f.ExtId->isChecked();
  // With no bit rate selected, baud keeps the value already in the working copy, which is the
  // stored setting.
  if (f.Bitrate->currentIndex() >= 0) baud = uint8_t(f.Bitrate->currentIndex());
}

bool TFormDevice::Store() {
  // Every field is copied into this copy of the settings. StoreDeviceOptions then decides what
  // reaches settings_.
  TGlobalSettings e = settings_;
  e.AsmIncludePath = EditIncludePath->text();
  e.AsmAppendStop = CheckAppendStop->isChecked();
  e.AsmCreateSymbolFile = CheckSymbolFile->isChecked();
  e.AsmCreateBinaryFile = CheckBinaryFile->isChecked();
  e.HelpModuleType = ComboHelpModule->currentData().toInt();
  e.DebugAnimationDelay = uint32_t(SpinAnimationDelay->value());
  // The two address fields are linked; the one belonging to the selected kind is read.
  e.ComAddress = uint8_t(SelectedType() == ctVirtualModule ? SpinVirtualAddress->value() : SpinComAddress->value());

  e.ZindelDevice = uint8_t(Zindel.Number->value());
  e.ZindelTerm = Zindel.Termination->isChecked();
  ReadCan(Zindel, e.ZindelSendID, e.ZindelRecvID, e.ZindelExtID, e.ZindelBaud);
  e.Zindel_CANopen = Zindel.CanOpen->isChecked();
  e.ZindelNodeID = uint32_t(Zindel.NodeId->value());

  e.USB_CANDevice = KorvoCan.Device->currentText();
  ReadCan(KorvoCan, e.USB_CANSendID, e.USB_CANRecvID, e.USB_CANExtID, e.USB_CANBaud);
  e.USB_CANopen = KorvoCan.CanOpen->isChecked();
  e.USB_CANNodeID = uint32_t(KorvoCan.NodeId->value());

  e.ESD_CANNet = uint8_t(Esd.Number->value());
  ReadCan(Esd, e.ESD_CANSendID, e.ESD_CANRecvID, e.ESD_CANExtID, e.ESD_CANBaud);
  e.ESD_CANopen = Esd.CanOpen->isChecked();
  e.ESD_CANNodeID = uint32_t(Esd.NodeId->value());

  e.Kvaser_CANChannel = uint8_t(Kvaser.Number->value());
  ReadCan(Kvaser, e.Kvaser_CANSendID, e.Kvaser_CANRecvID, e.Kvaser_CANExtID, e.Kvaser_CANBaud);

  e.USB_IICDevice = ComboIICDevice->currentText();
  e.USB_IICAddress = uint8_t(SpinIICAddress->value());
  e.USBDevice = ComboUSBDevice->currentText();
  e.USB_RS485Device = ComboRS485Device->currentText();
  if (ComboRS485Baud->currentIndex() >= 0) e.USB_RS485Baud = uint8_t(ComboRS485Baud->currentIndex());
  e.USB_RS485Address = uint8_t(SpinRS485Address->value());

  const TDeviceOptionsInput input{SelectedType(), ComboPort->currentText(), ComboBaud->currentText()};
  // Only BadBaud counts as failure. The error box names the typed baud text, and false keeps the
  // window open.
  if (StoreDeviceOptions(input, e, settings_) == TStoreResult::BadBaud) {
    messages_.ShowMessageBox(BadBaudMessage(input.BaudText), mkError, mbOK);
    return false;
  }
  return true;
}

void TFormDevice::accept() {
  // On failure the window stays open so the baud can be corrected.
  if (Store()) QDialog::accept();
}

void TFormDevice::Search() {
  // Store runs first so the search uses what is on screen; a bad baud stops it before the search
  // starts.
  if (!search_ || !Store()) return;
  const int address = search_(this);
  // A negative result means none was chosen. A larger address is clamped to 255, and the link
  // copies it to the virtual module's address too.
  if (address >= 0) SpinComAddress->setValue(std::min(address, 255));
}
