// The logic of the options dialog; see deviceoptions.h.

#include "comm/deviceoptions.h"

#include "comm/canbusmodule.h"

#include "modules/usbids.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace {

// Uses the view's explicit length, because a string_view need not end in a NUL.
QString Latin(std::string_view s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

} // namespace

// The names are joined in the order of DirectUsbModuleNames; an empty table gives an empty string.
QString DirectUsbModelNames() {
  QStringList names;
  for (std::string_view n : DirectUsbModuleNames) names << Latin(n);
  return names.join(QLatin1Char('/'));
}

QString DirectUsbEntryText() { return QStringLiteral("USB (") + DirectUsbModelNames() + QStringLiteral(" device)"); }

// The position in this list is what the dialog selects, and Index is the type that gets stored, so
// reordering entries changes only the display. For example, ctESDCAN is the fourth entry (position
// 3).
QList<TInterfaceIndex> ConnectionTypeEntries() {
  return {
      {QStringLiteral("RS232 / RS485 / USB (COM port)"), ctSerial},
      {QStringLiteral("CAN (Zindel card)"), ctZindelCAN},
      {QStringLiteral("CAN (KORVO device)"), ctKorvoCAN},
      {QStringLiteral("CAN (ESD)"), ctESDCAN},
      {QStringLiteral("CAN (Kvaser)"), ctKvaserCAN},
      {QStringLiteral("IIC (KORVO device)"), ctKorvoIIC},
      {DirectUsbEntryText(), ctUSBDirect},
      {QStringLiteral("RS485 (KORVO device)"), ctKorvoRS485},
      {QStringLiteral("Virtual module (no hardware)"), ctVirtualModule},
  };
}

// Builds the whole list on each call and returns the first position whose Index matches. A type
// not in the list, such as a value above ctVirtualModule, gives -1.
int ConnectionTypeEntry(uint8_t type) {
  const QList<TInterfaceIndex> entries = ConnectionTypeEntries();
  for (int i = 0; i < entries.size(); ++i)
    if (entries[i].Index == type) return i;
  return -1;
}

// The default branch makes ctSerial, ctVirtualModule and any type not named here available,
// whatever the probes report.
bool ConnectionTypeAvailable(uint8_t type, const TLibraryProbes &probes) {
  switch (type) {
  case ctKorvoCAN:
  case ctKorvoIIC:
  case ctUSBDirect:
  case ctKorvoRS485: return probes.FtdiAvailable();
  case ctZindelCAN: return probes.ZindelAvailable();
  case ctESDCAN: return probes.EsdAvailable();
  case ctKvaserCAN: return probes.KvaserAvailable();
  default: return true;
  }
}

// Covers the same types that ConnectionTypeAvailable can reject; every other type gets an empty
// text.
QString UnavailableMessage(uint8_t type) {
  switch (type) {
  case ctKorvoCAN: return QStringLiteral("The Velmorin KORVO device must be installed to use CAN with KORVO.");
  case ctKorvoIIC: return QStringLiteral("The Velmorin KORVO device must be installed to use IIC.");
  case ctUSBDirect:
    return QStringLiteral("The USB device driver (FT245BM) must be installed to use USB with ") +
           DirectUsbModelNames() + QLatin1Char('.');
  case ctKorvoRS485:
    return QStringLiteral("The USB device driver (FT245BM) must be installed to use RS485 with KORVO.");
  case ctZindelCAN: return QStringLiteral("The Velmorin Zindel card must be installed to use CAN.");
  case ctESDCAN: return QStringLiteral("There is no ESD CAN interface installed.");
  case ctKvaserCAN: return QStringLiteral("There is no Kvaser CAN interface installed.");
  default: return QString();
  }
}

// The system location (the full device path) is preferred, and the bare port name is used only
// when the location is empty. The vendor and product IDs are copied either way, but HasUsbIds
// guards their use.
QList<TSerialPortDesc> SystemSerialPorts() {
  QList<TSerialPortDesc> ports;
  for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
    TSerialPortDesc d;
    d.Name = info.systemLocation().isEmpty() ? info.portName() : info.systemLocation();
    d.Description = info.description();
    d.HasUsbIds = info.hasVendorIdentifier() && info.hasProductIdentifier();
    d.VendorId = info.vendorIdentifier();
    d.ProductId = info.productIdentifier();
    ports.append(d);
  }
  return ports;
}

// The ports are taken by value, so sorting leaves the caller's list alone. Names are compared as
// plain strings, so "/dev/ttyUSB10" sorts before "/dev/ttyUSB2".
QStringList BuildSerialPortList(QList<TSerialPortDesc> ports) {
  std::sort(ports.begin(), ports.end(),
            [](const TSerialPortDesc &a, const TSerialPortDesc &b) { return a.Name < b.Name; });
  QStringList entries;
  for (const TSerialPortDesc &p : ports) {
    QString entry = p.Name;
    // The maker-module test runs first, so a port matching both ID checks is annotated with its
    // model and not as the converter.
    if (p.HasUsbIds && IsMakerModuleUsbId(p.VendorId, p.ProductId)) {
      // Runs of blanks count as one separator. A description "A B C" gives "B" and "A" gives "A".
      // An empty description gives no words, so value(0) returns an empty string and the fallback
      // applies.
      const QStringList words = p.Description.split(QLatin1Char(' '), Qt::SkipEmptyParts);
      QString model = words.size() >= 2 ? words[1] : words.value(0);
      if (model.isEmpty()) model = QStringLiteral("USB module");
      // The two blanks before the bracket are the separator that PortNameOfEntry cuts at.
      entry += QStringLiteral("  [") + model + QLatin1Char(']');
    } else if (p.HasUsbIds && IsRS485ConverterUsbId(p.VendorId, p.ProductId)) {
      entry += QStringLiteral("  [") + Latin(RS485ConverterName) + QLatin1Char(']');
    }
    entries << entry;
  }
  return entries;
}

// Trimming before the cut removes leading blanks, and trimming after it removes trailing ones.
// "/dev/ttyS0  [X]" gives "/dev/ttyS0", while "/dev/my port" stays whole.
QString PortNameOfEntry(const QString &entry) {
  const QString text = entry.trimmed();
  const qsizetype cut = text.indexOf(QStringLiteral("  "));
  return (cut < 0 ? text : text.left(cut)).trimmed();
}

// Comparing port names lets a bare stored ComPort match an annotated entry; the first match wins.
int FindPortEntry(const QStringList &entries, const QString &comPort) {
  for (int i = 0; i < entries.size(); ++i)
    if (PortNameOfEntry(entries[i]) == comPort) return i;
  return -1;
}

QStringList BaudList(int32_t specialBaudrate) {
  QStringList list{QStringLiteral("4800"),  QStringLiteral("9600"),  QStringLiteral("14400"),
                   QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"),
                   QStringLiteral("115200")};
  // The special rate is appended even when it equals a standard rate. With 9600 the list then
  // holds "9600" twice, and FindBaudEntry returns the first one (index 1).
  if (specialBaudrate > 0) list << QString::number(specialBaudrate);
  return list;
}

int FindBaudEntry(const QStringList &entries, int32_t comBaud) {
  // This is an exact text match: 115200 gives 6, and a rate missing from the list gives -1.
  return int(entries.indexOf(QString::number(comBaud)));
}

std::optional<int32_t> ParseBaud(const QString &text) {
  bool ok = false;
  // The text must be a whole int after trimming, so "96 00" fails while "0" and "-5" are accepted
  // as they are.
  const int v = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return int32_t(v);
}

// A position in this list is the bit-rate index that gets stored, matching the 0..8 rate tables of
// the CAN kinds.
QStringList CanBitrateList() {
  return {QStringLiteral("10"),  QStringLiteral("20"),  QStringLiteral("50"),
          QStringLiteral("100"), QStringLiteral("125"), QStringLiteral("250"),
          QStringLiteral("500"), QStringLiteral("800"), QStringLiteral("1000")};
}

QStringList KorvoRS485BaudList() { return {QStringLiteral("2400"), QStringLiteral("9600"), QStringLiteral("19200")}; }

TUsbDeviceLists BuildUsbDeviceLists(const QList<TFtdiDeviceInfo> &devices) {
  TUsbDeviceLists lists;
  for (const TFtdiDeviceInfo &d : devices) {
    if (d.Description.contains(QStringLiteral("MOLdapter_KORVO")))
      lists.Korvo << QStringLiteral("KORVO ") + d.SerialNumber;
    // A device is tested for KORVO and for the direct models independently. For the direct models,
    // only the first name its description contains is used.
    for (std::string_view n : DirectUsbModuleNames) {
      const QString model = Latin(n);
      if (d.Description.contains(model)) {
        lists.DirectUsb << model + QLatin1Char(' ') + d.SerialNumber;
        break;
      }
    }
  }
  return lists;
}

uint32_t MaxCanId(bool extended) { return extended ? MaxExtendedCanId : MaxStandardCanId; }

// The low 11 bits are kept, then raised to minimum. 0x1234 gives 0x234 (564), and 0x800 with
// minimum 1 gives 0, raised to 1.
uint32_t CutCanIdTo11Bits(uint32_t id, uint32_t minimum) { return std::max(id & 0x7FFu, minimum); }

QString CanBusText(const TCanMapping &mapping, uint8_t kind, int number,
                   const std::function<QStringList(const QString &plugin)> &found) {
  QString plugin, iface;
  // The text is empty when the mapping cannot resolve kind and number to a plug-in and interface.
  if (!mapping.Resolve(kind, number, plugin, iface)) return QString();
  QString text = QStringLiteral("Bus: ") + plugin + QLatin1Char(':') + iface;
  // With plug-in "socketcan", interface "can1" and `found` listing only "can0", the text becomes
  // "Bus: socketcan:can1 (not found)".
  if (found && !found(plugin).contains(iface)) text += QStringLiteral(" (not found)");
  return text;
}

QStringList CanInterfacesOf(const QString &plugin) {
  TCanBusModule *module = CanBusModule();
  // Without the bus module the list is empty, so CanBusText would mark every interface "not
  // found".
  return module ? module->Interfaces(plugin) : QStringList();
}

// With CANopen on, the send and receive identifier fields are disabled and the node ID field is
// enabled; with it off, the reverse.
TCanOpenEnables CanOpenEnables(bool canOpen) { return {!canOpen, !canOpen, canOpen}; }

QString BadBaudMessage(const QString &baudText) {
  if (baudText.trimmed().isEmpty()) return QStringLiteral("Please choose a baud rate.");
  // The text is quoted as typed, untrimmed.
  return QStringLiteral("'%1' is not a valid baud rate.").arg(baudText);
}

TStoreResult StoreDeviceOptions(const TDeviceOptionsInput &input, const TGlobalSettings &e,
                                TGlobalSettings &t) {
  std::optional<int32_t> baud;
  if (input.ConnectionType == ctSerial) {
    baud = ParseBaud(input.BaudText);
    if (!baud) return TStoreResult::BadBaud;
  }
  t.ConnectionType = input.ConnectionType;
  switch (input.ConnectionType) {
  case ctSerial:
    // The port text passes through PortNameOfEntry, so a chosen annotated entry stores only the
    // device path.
    t.ComPort = PortNameOfEntry(input.PortText);
    t.ComBaud = *baud;
    t.ComAddress = e.ComAddress;
    break;
  case ctZindelCAN:
    t.ZindelDevice = e.ZindelDevice;
    t.ZindelBaud = e.ZindelBaud;
    t.ZindelTerm = e.ZindelTerm;
    t.ZindelSendID = e.ZindelSendID;
    t.ZindelRecvID = e.ZindelRecvID;
    t.ZindelExtID = e.ZindelExtID;
    t.Zindel_CANopen = e.Zindel_CANopen;
    t.ZindelNodeID = e.ZindelNodeID;
    break;
  case ctKorvoCAN:
    t.USB_CANDevice = e.USB_CANDevice;
    t.USB_CANBaud = e.USB_CANBaud;
    t.USB_CANSendID = e.USB_CANSendID;
    t.USB_CANRecvID = e.USB_CANRecvID;
    t.USB_CANExtID = e.USB_CANExtID;
    t.USB_CANopen = e.USB_CANopen;
    t.USB_CANNodeID = e.USB_CANNodeID;
    break;
  case ctKorvoIIC:
    t.USB_IICDevice = e.USB_IICDevice;
    t.USB_IICAddress = e.USB_IICAddress;
    break;
  case ctUSBDirect: t.USBDevice = e.USBDevice; break;
  case ctKorvoRS485:
    t.USB_RS485Device = e.USB_RS485Device;
    t.USB_RS485Baud = e.USB_RS485Baud;
    t.USB_RS485Address = e.USB_RS485Address;
    break;
  case ctESDCAN:
    t.ESD_CANNet = e.ESD_CANNet;
    t.ESD_CANBaud = e.ESD_CANBaud;
    t.ESD_CANSendID = e.ESD_CANSendID;
    t.ESD_CANRecvID = e.ESD_CANRecvID;
    t.ESD_CANExtID = e.ESD_CANExtID;
    t.ESD_CANopen = e.ESD_CANopen;
    t.ESD_CANNodeID = e.ESD_CANNodeID;
    break;
  // The Kvaser kind copies no CANopen or node ID fields.
  case ctKvaserCAN:
    t.Kvaser_CANChannel = e.Kvaser_CANChannel;
    t.Kvaser_CANBaud = e.Kvaser_CANBaud;
    t.Kvaser_CANSendID = e.Kvaser_CANSendID;
    t.Kvaser_CANRecvID = e.Kvaser_CANRecvID;
    t.Kvaser_CANExtID = e.Kvaser_CANExtID;
    break;
  case ctVirtualModule: t.ComAddress = e.ComAddress; break;
  // An unlisted type stores only ConnectionType and the common options below.
  default: break;
  }
  // Every type runs these copies after the switch. Fields of the connection types not chosen keep
  // their old values in the target.
  t.AsmIncludePath = e.AsmIncludePath;
  t.AsmAppendStop = e.AsmAppendStop;
  t.AsmCreateSymbolFile = e.AsmCreateSymbolFile;
  t.AsmCreateBinaryFile = e.AsmCreateBinaryFile;
  t.HelpModuleType = e.HelpModuleType;
  t.DebugAnimationDelay = e.DebugAnimationDelay;
  return TStoreResult::Stored;
}
