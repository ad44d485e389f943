#pragma once
// The settings object of the workbench and its file KAPL.INI.
//
// TGlobalSettings holds every persistent option (the connection settings of all
// interface kinds at once, the assembler and debugger options, the special options,
// the remembered choices of the BLDC configurator) and the transient flags of the
// command-line batch run.  The main window creates one object at start, fills it with
// LoadGlobalSettings() and writes it back with SaveGlobalSettings() when it closes;
// windows and tools change only the object in memory.
//
// A default-constructed TGlobalSettings holds the default of every key, so a missing
// file, section or key leaves exactly these values.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// Values of TGlobalSettings::ConnectionType.
enum TConnectionType : uint8_t {
  ctSerial = 0,        // serial port (RS-232, or RS-485 through a converter)
  ctZindelCAN = 1,     // Zindel CAN card
  ctKorvoCAN = 2,      // KORVO adapter, CAN
  ctKorvoIIC = 3,      // KORVO adapter, I2C
  ctUSBDirect = 4,     // module connected directly by USB (FTDI device)
  ctKorvoRS485 = 5,    // KORVO adapter, RS-485
  ctESDCAN = 6,        // ESD CAN interface
  ctKvaserCAN = 7,     // Kvaser CAN interface
  ctVirtualModule = 8, // the built-in virtual module, in-process
};
// Highest connection type the workbench knows.
inline constexpr uint8_t ctLastConnectionType = ctVirtualModule;

// CAN bit-rate index 0..8 -> kbit/s (fields ZindelBaud, USB_CANBaud, ESD_CANBaud,
// Kvaser_CANBaud).  Returns 0 for an index outside the table.
int CANBitrateKbit(unsigned index);

class TGlobalSettings {
public:
  uint8_t ConnectionType = ctSerial;
  uint8_t ComAddress = 1;
  QString ComPort = QStringLiteral("COM1");
  int32_t ComBaud = 9600;
  int32_t ComSpecialBaudrate = 0;
  uint8_t ZindelDevice = 1;
  uint8_t ZindelBaud = 5;
  bool ZindelTerm = false;
  uint32_t ZindelSendID = 1;
  uint32_t ZindelRecvID = 2;
  bool ZindelExtID = false;
  bool Zindel_CANopen = false;
  uint32_t ZindelNodeID = 1;
  QString USB_CANDevice;
  uint8_t USB_CANBaud = 5;
  uint32_t USB_CANSendID = 1;
  uint32_t USB_CANRecvID = 2;
  bool USB_CANExtID = false;
  bool USB_CANopen = false;
  uint32_t USB_CANNodeID = 1;
  QString USB_IICDevice;
  uint8_t USB_IICAddress = 2;
  QString USBDevice;
  QString USB_RS485Device;
  uint8_t USB_RS485Baud = 1;
  uint8_t USB_RS485Address = 2;
  uint8_t ZindelCards = 0; // 1 when the Zindel card library loaded at start; never stored
  uint8_t ESD_CANNet = 0;
  uint8_t ESD_CANBaud = 5;
  uint32_t ESD_CANSendID = 1;
  uint32_t ESD_CANRecvID = 2;
  bool ESD_CANExtID = false;
  bool ESD_CANopen = false;
  uint32_t ESD_CANNodeID = 1;
  uint8_t Kvaser_CANChannel = 0;
  uint8_t Kvaser_CANBaud = 5;
  uint32_t Kvaser_CANSendID = 1;
  uint32_t Kvaser_CANRecvID = 2;
  bool Kvaser_CANExtID = false;
  QString AsmIncludePath;
  bool AsmAppendStop = true;
  bool AsmCreateSymbolFile = false;
  bool AsmCreateBinaryFile = false;
  // The module type whose parameters the editor's language help names while no module
  // has told its version on the chosen connection (9999: the unknown type).
  int32_t HelpModuleType = 9999;
  bool Edit64Step = false;
  uint32_t DebugAnimationDelay = 0;
  // Batch flags of the command-line run; no keys in the file.
  bool AutoAssemble = false;
  bool AutoBinaryFile = false;
  bool AutoSymbolFile = false;
  bool AutoDownload = false;
  bool AutoCloseAsm = false;
  bool AutoCloseDownload = false;
  bool AutoCloseIDE = false;
  uint32_t BLDCValueLeft1 = 0;
  uint32_t BLDCValueRight1 = 0;
  uint32_t BLDCValueLeft2 = 0;
  uint32_t BLDCValueRight2 = 0;
  bool BLDCEqualScale1 = false;
  bool BLDCEqualScale2 = false;
  uint32_t BootloaderPauseTime = 1;

  // The address under which the module is reached on the active connection: the send
  // identifier of a CAN interface, the I2C or RS-485 address of the KORVO adapter,
  // ComAddress for the serial port, direct USB, the virtual module and any other type.
  uint32_t DeviceAddress() const;

  bool operator==(const TGlobalSettings &) const = default;
};

// Whether the vendor libraries of the optional interfaces could be loaded.  This base
// answers false for all four; the communication layer supplies the real probes.
class TLibraryProbes {
public:
  virtual ~TLibraryProbes() = default;
  virtual bool ZindelAvailable() const { return false; }
  virtual bool FtdiAvailable() const { return false; }
  virtual bool EsdAvailable() const { return false; }
  virtual bool KvaserAvailable() const { return false; }
};

// Where KAPL.INI lives: next to the program when the program's folder is writable,
// else in the user's configuration folder ($XDG_CONFIG_HOME/kapl/KAPL.INI), for a
// system-wide installation.  The first form needs a QCoreApplication.
QString SettingsFilePath();
QString SettingsFilePath(const QString &programDir);

// The largest KAPL.INI read: a settings file holds a few kilobytes; anything beyond a
// few megabytes is not one.
inline constexpr qint64 MaxSettingsFileBytes = 4 * 1024 * 1024;

// The bytes of the settings file at path: a regular file of at most
// MaxSettingsFileBytes.  False for a missing file and for anything else (a FIFO, a
// device, a folder, a larger file), which then counts as unreadable.
bool ReadSettingsFile(const QString &path, QByteArray &bytes);

// Fills s from the file at path (ReadSettingsDocument, then the overload below with
// the document): ZindelCards from the probe, then every key in the
// order of the key table with the defaults of a fresh TGlobalSettings for anything
// missing or malformed, and validates the connection type: a type above 8 (the
// virtual module) becomes 0, the serial port, and so do 1 without the Zindel library,
// 2 and 3 without the FTDI library and 6 without the ESD library; 4, 5, 7 and 8 are
// kept (opening them reports what is missing).  The batch flags are left as they are.
// A missing or unreadable file is no error: s holds the defaults (ReadSettingsFile
// says what is read).
void LoadGlobalSettings(TGlobalSettings &s, const QString &path, const TLibraryProbes &probes);
class TIniDocument;
void LoadGlobalSettings(TGlobalSettings &s, const TIniDocument &ini, const TLibraryProbes &probes);

// Writes every stored key of s into the file at path.  What the file holds beyond these
// keys (the Special keys, other sections and keys, comments, blank lines) is kept in
// place; a missing file is created, together with its folder.  The new content goes to
// a temporary file in the same folder that then replaces the old file, so the file is
// either the old one or the complete new one; a symbolic link is written through to
// its file and a hard-linked file is overwritten in place (core/fileio.h).  Returns
// false, without any message, when the file cannot be written, and also when it exists
// but cannot be read (writing would lose what it holds), which includes anything that
// ReadSettingsFile refuses.
bool SaveGlobalSettings(const TGlobalSettings &s, const QString &path);

// 32-bit integer as read from the file: decimal with an optional sign, or hexadecimal
// with a "$" or "0x"/"0X" prefix (after the optional sign); blanks around it are
// ignored.  Decimal values from -2147483648 to 4294967295 and hexadecimal values up to
// FFFFFFFF are accepted and give their low 32 bits, so that a Cardinal above 2^31 and
// an Integer below 0 both read back as written.  nullopt for anything else.
std::optional<uint32_t> ParseIniInteger(const QString &text);

// The text of an INI file as lines, edited in place.  Lines we do not change keep
// their bytes exactly, including their own line ending and any bytes that are not
// UTF-8.  Section and key names compare case-insensitively; of duplicate sections or
// keys the first one counts.  Comment lines start with ";" or "#".  Every line is
// classified once when the text is parsed, and sections and keys are found through an
// index, so that reading every key of a large file costs one pass over it.
class TIniDocument {
public:
  TIniDocument() = default;
  explicit TIniDocument(const QByteArray &content) { Parse(content); }
  void Parse(const QByteArray &content);
  QByteArray ToBytes() const;

  // The trimmed value of a key, or nullopt when the section or the key is missing.
  // Values are UTF-8; a value that is not valid UTF-8 is read as Latin-1.  A carriage
  // return inside a value is not part of it (SetValue never writes one), and double
  // quotes around the whole value are taken off.
  std::optional<QString> Value(const QString &section, const QString &key) const;
  // Replaces the value of an existing key in its line, or adds the key after the last
  // key of its section, or adds the section at the end.  Line breaks in the value are
  // dropped so that the value stays on its line; a value with blanks at either end or
  // double quotes at both ends is written in double quotes, so that it reads back as
  // it was set.
  void SetValue(const QString &section, const QString &key, const QString &value);

private:
  enum TLineKind : uint8_t { lkOther, lkSection, lkKey };
  struct Line {
    QByteArray text; // without line ending
    QByteArray eol;  // "\n", "\r\n", "\r" or empty for a last line without one
    TLineKind kind = lkOther;
    QString name;    // section or key name, case-folded
  };
  struct Section {
    qsizetype header = -1;  // line of the first header of this name
    qsizetype lastKey = -1; // its last key line, or the header when it has none
  };
  static void Classify(Line &line);
  static QString KeyId(const QString &foldedSection, const QString &foldedKey);
  void BuildIndex();
  void InsertLine(qsizetype at, Line line);
  QByteArray NewLineEnding() const;

  QList<Line> lines_;
  bool bom_ = false;
  // By folded section name: the first section of that name.  By folded section and
  // key name: the first line of that key in that section.
  QHash<QString, Section> sections_;
  QHash<QString, qsizetype> keys_;
};

// KAPL.INI parsed: the document of what ReadSettingsFile reads, an empty document for
// anything it refuses.  The workbench reads its settings file once at start and hands
// this one document to the settings object and to every part that keeps a section of
// its own there ([CAN], [VirtualModule]).
TIniDocument ReadSettingsDocument(const QString &path);
