#include "globalsettings.h"

#include "core/fileio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <limits>
#include <type_traits>
#include <variant>

int CANBitrateKbit(unsigned index) {
  static constexpr int kbit[] = {10, 20, 50, 100, 125, 250, 500, 800, 1000};
  return index < std::size(kbit) ? kbit[index] : 0;
}

uint32_t TGlobalSettings::DeviceAddress() const {
  switch (ConnectionType) {
  case ctZindelCAN: return ZindelSendID;
  case ctKorvoCAN: return USB_CANSendID;
  case ctKorvoIIC: return USB_IICAddress;
  case ctKorvoRS485: return USB_RS485Address;
  case ctESDCAN: return ESD_CANSendID;
  case ctKvaserCAN: return Kvaser_CANSendID;
  default: return ComAddress; // serial port, direct USB, virtual module, anything else
  }
}

// ---------------------------------------------------------------------------------
// File location

QString SettingsFilePath(const QString &programDir) {
  const QFileInfo dir(programDir);
  if (!programDir.isEmpty() && dir.isDir() && dir.isWritable())
    return QDir(dir.absoluteFilePath()).filePath(QStringLiteral("KAPL.INI"));
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/kapl/KAPL.INI");
}

QString SettingsFilePath() { return SettingsFilePath(QCoreApplication::applicationDirPath()); }

// ---------------------------------------------------------------------------------
// Integers

std::optional<uint32_t> ParseIniInteger(const QString &text) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  const qsizetype n = t.size();
  bool negative = false;
  if (i < n && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+'))) {
    negative = t[i] == QLatin1Char('-');
    ++i;
  }
  int base = 10;
  if (i < n && t[i] == QLatin1Char('$')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && t[i] == QLatin1Char('0') &&
             (t[i + 1] == QLatin1Char('x') || t[i + 1] == QLatin1Char('X'))) {
    base = 16;
    i += 2;
  }
  if (i >= n) return std::nullopt;
  uint64_t value = 0;
  for (; i < n; ++i) {
    const char16_t c = t[i].unicode();
    int d = -1;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    if (d < 0) return std::nullopt;
    value = value * uint64_t(base) + uint64_t(d);
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (negative) {
    if (base == 10 && value > uint64_t(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
    return uint32_t(0u - uint32_t(value));
  }
  return uint32_t(value);
}

// ---------------------------------------------------------------------------------
// INI text

namespace {
const QByteArray kBom("\xEF\xBB\xBF");

QString DecodeText(const QByteArray &bytes) {
  // Plain ASCII, by far the most common text, needs no decoder.
  bool ascii = true;
  for (char c : bytes)
    if (uchar(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return QString::fromLatin1(bytes);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) return QString::fromLatin1(bytes);
  return text;
}

bool IsComment(const QByteArray &trimmed) {
  return trimmed.startsWith(';') || trimmed.startsWith('#');
}

QString Folded(const QString &name) { return name.toCaseFolded(); }
} // namespace

// A header line "[Name]" (the name up to "]", or to the end without one), a key line
// "Key=Value" (not a comment), or anything else.
void TIniDocument::Classify(Line &line) {
  const QByteArray t = line.text.trimmed();
  line.kind = lkOther;
  line.name.clear();
  if (t.startsWith('[')) {
    qsizetype close = t.indexOf(']');
    if (close < 0) close = t.size();
    line.kind = lkSection;
    line.name = Folded(DecodeText(t.mid(1, close - 1)).trimmed());
    return;
  }
  if (t.isEmpty() || IsComment(t)) return;
  const qsizetype eq = t.indexOf('=');
  if (eq < 0) return;
  line.kind = lkKey;
  line.name = Folded(DecodeText(t.left(eq)).trimmed());
}

QString TIniDocument::KeyId(const QString &foldedSection, const QString &foldedKey) {
  return foldedSection + QChar(0) + foldedKey;
}

void TIniDocument::Parse(const QByteArray &content) {
  lines_.clear();
  QByteArray data = content;
  bom_ = data.startsWith(kBom);
  if (bom_) data.remove(0, kBom.size());
  qsizetype start = 0;
  while (start < data.size()) {
    const qsizetype nl = data.indexOf('\n', start);
    Line line;
    if (nl < 0) {
      line.text = data.mid(start);
      start = data.size();
    } else {
      line.text = data.mid(start, nl - start);
      line.eol = "\n";
      if (line.text.endsWith('\r')) {
        line.text.chop(1);
        line.eol = "\r\n";
      }
      start = nl + 1;
    }
    Classify(line);
    lines_.append(line);
  }
  BuildIndex();
}

void TIniDocument::BuildIndex() {
  sections_.clear();
  keys_.clear();
  QString current; // folded name of the section being read, when it is the first of its name
  bool first = false;
  for (qsizetype i = 0; i < lines_.size(); ++i) {
    const Line &line = lines_[i];
    if (line.kind == lkSection) {
      first = !sections_.contains(line.name);
      if (first) {
        current = line.name;
        sections_.insert(current, Section{i, i});
      }
    } else if (line.kind == lkKey && first) {
      sections_[current].lastKey = i;
      const QString id = KeyId(current, line.name);
      if (!keys_.contains(id)) keys_.insert(id, i);
    }
  }
}

// Inserts a line and moves every indexed line at or after it down by one.
void TIniDocument::InsertLine(qsizetype at, Line line) {
  lines_.insert(at, std::move(line));
  for (Section &sec : sections_) {
    if (sec.header >= at) ++sec.header;
    if (sec.lastKey >= at) ++sec.lastKey;
  }
  for (qsizetype &k : keys_)
    if (k >= at) ++k;
}

QByteArray TIniDocument::ToBytes() const {
  QByteArray out;
  if (bom_) out += kBom;
  for (const Line &line : lines_) out += line.text + line.eol;
  return out;
}

QByteArray TIniDocument::NewLineEnding() const {
  for (const Line &line : lines_)
    if (!line.eol.isEmpty()) return line.eol;
  return "\n";
}

std::optional<QString> TIniDocument::Value(const QString &section, const QString &key) const {
  const auto it = keys_.constFind(KeyId(Folded(section), Folded(key)));
  if (it == keys_.cend()) return std::nullopt;
  const QByteArray &text = lines_[*it].text;
  // A carriage return inside the value is dropped, as SetValue drops it, so that a
  // value reads the same before and after it is written back.
  QString value = DecodeText(text.mid(text.indexOf('=') + 1)).remove(QLatin1Char('\r')).trimmed();
  // A value written in double quotes (a path with blanks) means what is inside them.
  if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
    value = value.mid(1, value.size() - 2);
  return value;
}

void TIniDocument::SetValue(const QString &section, const QString &key, const QString &value) {
  QString clean = value;
  clean.remove(QLatin1Char('\r'));
  clean.remove(QLatin1Char('\n'));
  // A value that would not read back as it is (blanks at either end, or double quotes
  // at both ends, which reading takes off) goes into double quotes.
  const bool quoted = clean.size() >= 2 && clean.startsWith(QLatin1Char('"')) && clean.endsWith(QLatin1Char('"'));
  if (!clean.isEmpty() && (clean.front().isSpace() || clean.back().isSpace() || quoted))
    clean = QLatin1Char('"') + clean + QLatin1Char('"');
  const QByteArray eol = NewLineEnding();
  const QString sectionName = Folded(section), keyName = Folded(key);
  const QString id = KeyId(sectionName, keyName);
  if (const auto existing = keys_.constFind(id); existing != keys_.cend()) {
    // Keep the key as it is spelt in the file; only the value changes.
    QByteArray &text = lines_[*existing].text;
    text = text.left(text.indexOf('=')).trimmed() + '=' + clean.toUtf8();
    return;
  }
  if (!sections_.contains(sectionName)) {
    if (!lines_.isEmpty()) {
      if (lines_.last().eol.isEmpty()) lines_.last().eol = eol;
      if (!lines_.last().text.trimmed().isEmpty()) lines_.append({QByteArray(), eol, lkOther, QString()});
    }
    lines_.append({'[' + section.toUtf8() + ']', eol, lkSection, sectionName});
    const qsizetype header = lines_.size() - 1;
    sections_.insert(sectionName, Section{header, header});
  }
  // A new key goes after the last key of its section (or right after the header), so
  // that blank lines and comments before the next section stay where they are.
  const qsizetype after = sections_.value(sectionName).lastKey;
  if (lines_[after].eol.isEmpty()) lines_[after].eol = eol;
  InsertLine(after + 1, {key.toUtf8() + '=' + clean.toUtf8(), eol, lkKey, keyName});
  sections_[sectionName].lastKey = after + 1;
  keys_.insert(id, after + 1);
}

// ---------------------------------------------------------------------------------
// The key table

namespace {
using TField = std::variant<uint8_t TGlobalSettings::*, uint32_t TGlobalSettings::*,
                            int32_t TGlobalSettings::*, bool TGlobalSettings::*,
                            QString TGlobalSettings::*>;

struct TKey {
  const char *section;
  const char *key;
  TField field;
  bool saved; // the Special keys are read only; they live in the file as the user wrote them
};

using S = TGlobalSettings;
// Every key in the order of loading, which is also the order of saving.
const TKey kKeys[] = {
    {"Device", "Address", &S::ComAddress, true}, // saved from DeviceAddress()
    {"Interface", "Type", &S::ConnectionType, true},
    {"Interface", "Port", &S::ComPort, true},
    {"Interface", "Baud", &S::ComBaud, true},
    {"Zindel", "Device", &S::ZindelDevice, true},
    {"Zindel", "Bitrate", &S::ZindelBaud, true},
    {"Zindel", "Termination", &S::ZindelTerm, true},
    {"Zindel", "SendID", &S::ZindelSendID, true},
    {"Zindel", "ReadID", &S::ZindelRecvID, true},
    {"Zindel", "ExtID", &S::ZindelExtID, true},
    {"Zindel", "CANopenTunnel", &S::Zindel_CANopen, true},
    {"Zindel", "CANopenNodeID", &S::ZindelNodeID, true},
    {"KORVO_CAN", "Device", &S::USB_CANDevice, true},
    {"KORVO_CAN", "Bitrate", &S::USB_CANBaud, true},
    {"KORVO_CAN", "ExtID", &S::USB_CANExtID, true},
    {"KORVO_CAN", "SendID", &S::USB_CANSendID, true},
    {"KORVO_CAN", "ReceiveID", &S::USB_CANRecvID, true},
    {"KORVO_CAN", "CANopenTunnel", &S::USB_CANopen, true},
    {"KORVO_CAN", "CANopenNodeID", &S::USB_CANNodeID, true},
    {"KORVO_IIC", "Device", &S::USB_IICDevice, true},
    {"KORVO_IIC", "Address", &S::USB_IICAddress, true},
    {"KORVO_RS485", "Device", &S::USB_RS485Device, true},
    {"KORVO_RS485", "Baud", &S::USB_RS485Baud, true},
    {"KORVO_RS485", "Address", &S::USB_RS485Address, true},
    {"USBDirect", "Device", &S::USBDevice, true},
    {"ESD_CAN", "Net", &S::ESD_CANNet, true},
    {"ESD_CAN", "Bitrate", &S::ESD_CANBaud, true},
    {"ESD_CAN", "SendID", &S::ESD_CANSendID, true},
    {"ESD_CAN", "RecvID", &S::ESD_CANRecvID, true},
    {"ESD_CAN", "ExtID", &S::ESD_CANExtID, true},
    {"ESD_CAN", "CANopenTunnel", &S::ESD_CANopen, true},
    {"ESD_CAN", "CANopenNodeID", &S::ESD_CANNodeID, true},
    {"Kvaser_CAN", "Channel", &S::Kvaser_CANChannel, true},
    {"Kvaser_CAN", "Bitrate", &S::Kvaser_CANBaud, true},
    {"Kvaser_CAN", "SendID", &S::Kvaser_CANSendID, true},
    {"Kvaser_CAN", "RecvID", &S::Kvaser_CANRecvID, true},
    {"Kvaser_CAN", "ExtID", &S::Kvaser_CANExtID, true},
    {"Assembler", "IncludePath", &S::AsmIncludePath, true},
    {"Assembler", "AppendStopCmd", &S::AsmAppendStop, true},
    {"Assembler", "SymbolFile", &S::AsmCreateSymbolFile, true},
    {"Assembler", "BinaryFile", &S::AsmCreateBinaryFile, true},
    {"Assembler", "HelpModuleType", &S::HelpModuleType, true},
    {"Debugger", "AnimationDelay", &S::DebugAnimationDelay, true},
    {"Special", "Change64Steps", &S::Edit64Step, false},
    {"Special", "ComSpecialBaudrate", &S::ComSpecialBaudrate, false},
    {"BLDCConfig", "Left1", &S::BLDCValueLeft1, true},
    {"BLDCConfig", "Right1", &S::BLDCValueRight1, true},
    {"BLDCConfig", "Left2", &S::BLDCValueLeft2, true},
    {"BLDCConfig", "Right2", &S::BLDCValueRight2, true},
    {"BLDCConfig", "EqualScale1", &S::BLDCEqualScale1, true},
    {"BLDCConfig", "EqualScale2", &S::BLDCEqualScale2, true},
    {"Special", "BootloaderPauseTime", &S::BootloaderPauseTime, false},
};

template <typename T>
bool Is(const TField &field, T S::*member) {
  const auto *p = std::get_if<T S::*>(&field);
  return p && *p == member;
}

// Reads one key into s; a missing key or a malformed number gives the default.
void ReadKey(const TIniDocument &ini, const TKey &k, TGlobalSettings &s, const TGlobalSettings &defaults) {
  const std::optional<QString> text = ini.Value(QLatin1String(k.section), QLatin1String(k.key));
  std::visit(
      [&](auto member) {
        using T = std::remove_cvref_t<decltype(s.*member)>;
        s.*member = defaults.*member;
        if (!text) return;
        if constexpr (std::is_same_v<T, QString>) {
          s.*member = *text;
        } else {
          const std::optional<uint32_t> v = ParseIniInteger(*text);
          if (!v) return;
          if constexpr (std::is_same_v<T, bool>) s.*member = *v != 0;
          else s.*member = T(*v); // low 8 bits for a Byte, two's complement for an Integer
        }
      },
      k.field);
}

QString WrittenValue(const TKey &k, const TGlobalSettings &s) {
  if (Is(k.field, &S::ComAddress)) return QString::number(s.DeviceAddress());
  return std::visit(
      [&](auto member) {
        using T = std::remove_cvref_t<decltype(s.*member)>;
        if constexpr (std::is_same_v<T, QString>) return s.*member;
        else if constexpr (std::is_same_v<T, bool>) return QString(s.*member ? QLatin1Char('1') : QLatin1Char('0'));
        else return QString::number(s.*member);
      },
      k.field);
}

// A stored connection type is kept when it is one the workbench knows (0 to 8, 8 being
// the virtual module).  Any other value is reset to 0, the serial port: with an unknown
// type no interface would open and every request would time out, which only leaves the
// user guessing.  Then a type whose vendor library is missing on this machine falls
// back to the serial port as well (types 4, 5, 7 and 8 are not checked here; opening
// them reports a missing library itself).
void ValidateConnectionType(TGlobalSettings &s, const TLibraryProbes &probes) {
  uint8_t &t = s.ConnectionType;
  if (t > ctLastConnectionType) t = ctSerial;
  if (t == ctZindelCAN && s.ZindelCards == 0) t = ctSerial;
  if ((t == ctKorvoCAN || t == ctKorvoIIC) && !probes.FtdiAvailable()) t = ctSerial;
  if (t == ctESDCAN && !probes.EsdAvailable()) t = ctSerial;
}
} // namespace

bool ReadSettingsFile(const QString &path, QByteArray &bytes) {
  QString error;
  return FileIO::ReadRegularFile(path, MaxSettingsFileBytes, bytes, error);
}

TIniDocument ReadSettingsDocument(const QString &path) {
  TIniDocument ini;
  QByteArray content;
  if (ReadSettingsFile(path, content)) ini.Parse(content);
  return ini;
}

void LoadGlobalSettings(TGlobalSettings &s, const QString &path, const TLibraryProbes &probes) {
  LoadGlobalSettings(s, ReadSettingsDocument(path), probes);
}

void LoadGlobalSettings(TGlobalSettings &s, const TIniDocument &ini, const TLibraryProbes &probes) {
  const TGlobalSettings defaults;
  s.ZindelCards = probes.ZindelAvailable() ? 1 : 0;
  for (const TKey &k : kKeys) {
    ReadKey(ini, k, s, defaults);
    if (Is(k.field, &S::ConnectionType)) ValidateConnectionType(s, probes);
    if (Is(k.field, &S::ZindelDevice) && s.ConnectionType == ctZindelCAN && s.ZindelDevice > s.ZindelCards)
      s.ZindelDevice = 1;
  }
}

bool SaveGlobalSettings(const TGlobalSettings &s, const QString &path) {
  // Written through a symbolic link to the file it names; that file's content is kept.
  const QFileInfo info(FileIO::WriteTarget(path));
  TIniDocument ini;
  if (info.exists() || info.isSymLink()) {
    QByteArray content;
    if (!ReadSettingsFile(info.filePath(), content)) return false;
    ini.Parse(content);
  }
  for (const TKey &k : kKeys)
    if (k.saved) ini.SetValue(QLatin1String(k.section), QLatin1String(k.key), WrittenValue(k, s));

  if (!QDir().mkpath(info.absolutePath())) return false;
  return FileIO::WriteFile(info.filePath(), ini.ToBytes());
}
