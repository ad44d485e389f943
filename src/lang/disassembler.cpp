#include "lang/disassembler.h"

#include <QSet>

namespace {

// Every instruction line starts in column 11; label definitions fill this indent.
const QString Indent = QStringLiteral("          ");
// A label prefix shorter than this is padded so the instruction stays in column 11; a longer one,
// such as "Lbl1234567: " (12 characters), pushes the instruction right.
constexpr qsizetype LabelColumn = 10;

// A code that has no name in the table becomes an EDisAsmError at this address, which Disassemble
// catches and counts.
template <size_t N>
QString KeywordOrFail(const std::array<const char *, N> &table, uint8_t code, const char *message,
                      uint32_t address) {
  if (const char *name = KeywordName(table, code)) return QString::fromLatin1(name);
  throw EDisAsmError(QString::fromLatin1(message), address);
}

// DisassembleWord and InsertLabelDefinitions both build names here and compare them as strings, so
// the two must agree; address 42 gives "Lbl42".
QString LabelName(int32_t address) { return QStringLiteral("Lbl") + QString::number(address); }

// Removes leading blanks and control characters.
QString TrimLeft(const QString &s) {
  qsizetype i = 0;
  while (i < s.size() && s.at(i).unicode() <= ' ') ++i;
  return s.mid(i);
}

// Matches anywhere in the line, so a label prefix in front of RSUB or RETI does not hide it.
bool EndsSubroutine(const QString &line) {
  return line.contains(QLatin1String("RSUB")) || line.contains(QLatin1String("RETI"));
}

} // namespace

EDisAsmError::EDisAsmError(const QString &message, uint32_t address)
    : std::runtime_error(message.toStdString()), Message(message), Address(address) {}

QString DisassembleWord(const TInstructionWord &word, uint32_t address, QStringList &labels) {
  const int32_t value = InstructionValue(word);
  const TInstructionDescriptor *row = FindInstructionByOpcode(word[0]);
  // An opcode without a row is written as CODE with bytes 0..2 and the value; this case never
  // raises an error.
  if (!row)
    return Indent + QStringLiteral("CODE %1, %2, %3, %4")
                        .arg(QString::number(word[0]), QString::number(word[1]),
                             QString::number(word[2]), QString::number(value));

  QString line = Indent + QString::fromLatin1(row->Mnemonic) + QLatin1Char(' ');
  const uint8_t type = word[1];
  QString typeText;
  switch (row->Param1) {
  case p1Byte: typeText = QString::number(type); break;
  case p1AbsRel: typeText = KeywordOrFail(AbsRelNames, type, "Unexpected parameter value", address); break;
  case p1StartStop: typeText = KeywordOrFail(StartStopNames, type, "Unexpected parameter value", address); break;
  case p1Rfs: typeText = KeywordOrFail(RfsNames, type, "Unexpected parameter value", address); break;
  case p1Event: typeText = KeywordOrFail(WaitEventNames, type, "Unknown event code", address); break;
  case p1Condition: typeText = KeywordOrFail(ConditionNames, type, "Unknown condition code", address); break;
  case p1Calc: typeText = KeywordOrFail(CalcOperationNames, type, "Unknown CALC code", address); break;
  case p1Calcx: typeText = KeywordOrFail(CalcxOperationNames, type, "Unknown CALCX code", address); break;
  case p1Cle: typeText = KeywordOrFail(CleCodeNames, type, "Unknown CLE code", address); break;
  case p1None:
  case p1VarNo:
  case p1Param: break;
  }
  line += typeText;

  // Separator A follows a written type operand; separator B follows the motor/bank
  // operand, or equals A when there is none.
  const QString sepA = row->Param1 == p1None || row->Param1 == p1VarNo || row->Param1 == p1Param
                           ? QString()
                           : QStringLiteral(", ");
  QString sepB = sepA;
  if (row->Param2 == p2Byte) {
    line += sepA + QString::number(word[2]);
    sepB = QStringLiteral(", ");
  }
  if (row->Param3 == p3Value) {
    line += sepB + QString::number(value);
  } else if (row->Param3 == p3Label) {
    const QString name = LabelName(value);
    line += sepA + name;
    // Recorded in occurrence order, duplicates kept, for step 2.
    labels << name;
  }
  return line;
}

QString CodebStatement(const TInstructionWord &word) {
  QString s = Indent + QStringLiteral("CODEB ");
  for (int i = 0; i < 7; ++i) {
    if (i > 0) s += QStringLiteral(", ");
    // Each byte becomes two upper-case hex digits, for example 10 becomes "$0A"; byte 7 is never
    // written.
    s += QLatin1Char('$') + QStringLiteral("%1").arg(unsigned(word[size_t(i)]), 2, 16, QLatin1Char('0')).toUpper();
  }
  return s;
}

QString DisAsmErrorBoxText(const EDisAsmError &error) {
  return error.Message + QStringLiteral(" at address ") + QString::number(error.Address) +
         QStringLiteral(".\rPress \"Abort\" to abort or \"Ignore\" to replace the\r"
                        "instruction with a CODEB statement and continue.");
}

QString DisassemblyStatusText(int errors) {
  return errors != 0 ? QStringLiteral("%1 error(s).").arg(errors) : QStringLiteral(" Successful!");
}

void InsertLabelDefinitions(QStringList &lines, const QStringList &labels) {
  if (labels.isEmpty()) return;
  // A set makes each line's lookup constant time; duplicate names collapse here.
  const QSet<QString> targets(labels.cbegin(), labels.cend());
  for (qsizetype k = 1; k < lines.size(); ++k) {
    const QString name = LabelName(int32_t(k - 1));
    if (!targets.contains(name)) continue;
    QString prefix = name + QStringLiteral(": ");
    if (prefix.size() < LabelColumn) prefix = prefix.leftJustified(LabelColumn, QLatin1Char(' '));
    // TrimLeft drops the ten-blank indent so that the label prefix takes its place.
    lines[k] = prefix + TrimLeft(lines[k]);
  }
}

void InsertBlankLines(QStringList &lines) {
  // Built as a new list rather than by inserting in place, which would cost time
  // proportional to the square of the program length.  The walk is the same: for
  // each line from 1 on, a blank line before it when it carries a label (not for
  // the first instruction line), then a blank line before it when the line now
  // above it ends a subroutine or an interrupt handler.
  if (lines.isEmpty()) {
    // An empty list still gets the final blank line.
    lines << QString();
    return;
  }
  QStringList out;
  out.reserve(lines.size() + lines.size() / 4 + 1);
  out << lines.first();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QString &line = lines.at(i);
    // While out holds only the header, out.size() is 1, so the first instruction line gets no
    // blank line before it even if labelled.
    if (out.size() > 1 && line.contains(QLatin1Char(':'))) out << QString();
    // When the label rule just added a blank, out.last() is that blank, so a labelled line after
    // RSUB gets only one blank line.
    if (EndsSubroutine(out.last())) out << QString();
    out << line;
  }
  out << QString();
  lines = std::move(out);
}

TDisassembly Disassemble(std::span<const TInstructionWord> words, const QString &headerLine,
                         const TDisAsmErrorHandler &onError, const TDisAsmProgress &onProgress) {
  TDisassembly result;
  QStringList lines;
  lines.reserve(qsizetype(words.size()) + 1);
  lines << headerLine;

  for (size_t a = 0; a < words.size(); ++a) {
    const TInstructionWord &word = words[a];
    // The read-back ends at the all-zero word; any word with opcode 0 ends the listing.
    if (word[0] == 0) break;
    try {
      lines << DisassembleWord(word, uint32_t(a), result.Labels);
    } catch (const EDisAsmError &e) {
      ++result.Errors;
      // Without a handler every faulty word is treated as Ignore.
      const TDisAsmChoice choice = onError ? onError(DisAsmErrorBoxText(e)) : dcIgnore;
      // Abort leaves the loop before the word is written or counted.
      if (choice != dcIgnore) {
        result.Aborted = true;
        break;
      }
      lines << CodebStatement(word);
    }
    // Counts CODE and CODEB lines as well as decoded instructions.
    ++result.InstructionCount;
    if (onProgress) onProgress(result.InstructionCount);
  }

  InsertLabelDefinitions(lines, result.Labels);
  InsertBlankLines(lines);
  if (headerLine.isEmpty()) lines.removeFirst();
  result.Lines = std::move(lines);
  result.StatusText = DisassemblyStatusText(result.Errors);
  return result;
}

QString DisassemblyHeaderLine(const QDateTime &when) {
  // Month, day and hour are written without leading zeros; minutes and seconds always have two
  // digits.
  return QStringLiteral("//KAPL disassembly at ") + when.toString(QStringLiteral("M-d-yyyy H:mm:ss"));
}
