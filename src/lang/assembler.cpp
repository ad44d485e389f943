#include "lang/assembler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <string_view>

#include "core/fileio.h"
#include "lang/sourcetext.h"

namespace {

// Removes every space character (tabs stay: they are not blanks of an expression).
// The text is copied only when it holds a space; store is where the copy goes.
QStringView RemoveBlanks(QStringView s, QString &store) {
  if (!s.contains(QLatin1Char(' '))) return s;
  store.clear();
  store.reserve(s.size());
  for (QChar c : s)
    if (c != QLatin1Char(' ')) store += c;
  return store;
}

QStringView TrimmedView(QStringView s) {
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= 32) ++b;
  while (e > b && s[e - 1].unicode() <= 32) --e;
  return s.sliced(b, e - b);
}

// The ASCII text of a short word for the instruction and keyword tables (which hold
// ASCII words of a few letters); a word that is longer or not ASCII gets a text no
// table holds.
std::string_view TableWord(QStringView s, char (&buf)[16]) {
  if (s.size() >= qsizetype(sizeof buf)) return "\x01";
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    if (c == 0 || c > 127) return "\x01";
    buf[i] = char(c);
  }
  return std::string_view(buf, size_t(s.size()));
}

// A code unit of a source line, whatever its encoding.
inline char16_t Unit(QChar c) { return c.unicode(); }
inline char16_t Unit(char c) { return uchar(c); }
inline char16_t Unit(char8_t c) { return c; }

// The statement of a source line: the text before its comment ("//"), without blanks
// and control characters at both ends, in upper case.  The comment and the blanks go
// first: upper case changes neither "//" nor a control character, and in UTF-8 and
// Latin-1 every ASCII character is the byte of its code (no byte of a UTF-8 sequence
// is), so they are found in the bytes as in the text.  Only what is left is copied,
// into store, in upper case.
QStringView Statement(QAnyStringView line, QString &store) {
  return line.visit([&store](auto view) -> QStringView {
    const auto *p = view.data();
    qsizetype end = view.size();
    for (qsizetype k = 0; k + 1 < end; ++k) {
      if (Unit(p[k]) == '/' && Unit(p[k + 1]) == '/') {
        end = k;
        break;
      }
    }
    qsizetype begin = 0;
    while (begin < end && Unit(p[begin]) <= 32) ++begin;
    while (end > begin && Unit(p[end - 1]) <= 32) --end;
    char16_t all = 0;
    for (qsizetype k = begin; k < end; ++k) all |= Unit(p[k]);
    if (all < 0x80) {
      store.resize(end - begin);
      QChar *out = store.data();
      for (qsizetype k = begin; k < end; ++k) {
        const char16_t c = Unit(p[k]);
        out[k - begin] = QChar(c >= 'a' && c <= 'z' ? char16_t(c - ('a' - 'A')) : c);
      }
    } else {
      store = SourceLineText(view.sliced(begin, end - begin)).toUpper();
    }
    return store;
  });
}

bool IsSeparator(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

// The directory part of a path including its final separator, empty when none.
QString ExtractFilePath(const QString &path) {
  for (qsizetype i = path.size() - 1; i >= 0; --i)
    if (IsSeparator(path[i]) || path[i] == QLatin1Char(':')) return path.left(i + 1);
  return {};
}

bool HasDirectoryPart(const QString &name) {
  for (QChar c : name)
    if (IsSeparator(c) || c == QLatin1Char(':')) return true;
  return false;
}

} // namespace

// ---------------------------------------------------------------------------------
// Text helpers

QString TrimControl(QStringView s) { return TrimmedView(s).toString(); }

bool IsValidName(QStringView s) {
  if (s.isEmpty()) return false;
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    const bool letter = (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!(letter || (i > 0 && digit))) return false;
  }
  return true;
}

QStringList SplitIncludePath(const QString &path) {
  QStringList dirs;
  for (const QString &d : path.split(QLatin1Char(';')))
    if (!d.trimmed().isEmpty()) dirs << d.trimmed();
  return dirs;
}

QStringList SplitSourceLines(const QString &text) {
  QStringList lines;
  lines.reserve(text.count(QLatin1Char('\n')) + 1);
  qsizetype start = 0;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
      lines << text.mid(start, i - start);
      if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n')) ++i;
      start = i + 1;
    }
  }
  if (start < n) lines << text.mid(start);
  return lines;
}

// ---------------------------------------------------------------------------------
// Include sources

bool TIncludeSource::TabMatches(const QString &tabFileName, const QString &upperName) {
  if (tabFileName.isEmpty()) return false;
  if (tabFileName.toUpper() == upperName) return true;
  return QFileInfo(tabFileName).fileName().toUpper() == upperName;
}

std::optional<TOpenText> TIncludeSource::FindOpenText(const QString &) { return std::nullopt; }

QString TIncludeSource::FindFile(const QString &path) {
  if (path.isEmpty()) return {};
  if (QFileInfo(path).isFile()) return path;
  // Walk the components and match each without regard to case.
  QString p = path;
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const bool absolute = p.startsWith(QLatin1Char('/'));
  const QStringList parts = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QString current = absolute ? QStringLiteral("/") : QString();
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString &part = parts[i];
    const bool last = i == parts.size() - 1;
    QString next = current + part;
    if (part != QLatin1String(".") && part != QLatin1String("..") && !QFileInfo::exists(next)) {
      const QString found = FolderEntryNamed(current.isEmpty() ? QStringLiteral(".") : current, part);
      if (found.isEmpty()) return {};
      next = current + found;
    }
    current = last ? next : next + QLatin1Char('/');
  }
  return QFileInfo(current).isFile() ? current : QString();
}

QString TIncludeSource::FolderEntryNamed(const QString &folder, const QString &name) {
  // Each folder is listed once per run: a program that includes many files whose
  // names differ in case from the directive would otherwise list it once per include.
  auto it = FolderCache.find(folder);
  if (it == FolderCache.end()) {
    QHash<QString, QString> byUpper;
    for (const QString &e : ListFolder(folder)) {
      const QString upper = e.toUpper();
      if (!byUpper.contains(upper)) byUpper.insert(upper, e); // the first in listing order wins
    }
    it = FolderCache.insert(folder, byUpper);
  }
  return it->value(name.toUpper());
}

QStringList TIncludeSource::ListFolder(const QString &folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

void TIncludeSource::BeginRun() { FolderCache.clear(); }

namespace {
[[noreturn]] void ReadFault(const QString &path, const QString &error) {
  throw EAsmFault(QStringLiteral("Cannot read file %1: %2").arg(path, error));
}
} // namespace

TSourceText TIncludeSource::ReadText(const QString &path) {
  QString error;
  TSourceText text = TSourceText::FromFile(path, error);
  if (!error.isEmpty()) ReadFault(path, error);
  return text;
}

QStringList TIncludeSource::ReadFile(const QString &path) {
  QString error;
  const QStringList lines = ReadText(path).Lines(&error);
  if (!error.isEmpty()) ReadFault(path, error);
  return lines;
}

std::optional<TOpenText> TTextListIncludeSource::FindOpenText(const QString &name) {
  for (size_t i = 0; i < Texts.size(); ++i)
    if (TabMatches(Texts[i].FileName, name))
      return TOpenText{Texts[i].Lines, QFileInfo(Texts[i].FileName).fileName(), int(i)};
  return std::nullopt;
}

// ---------------------------------------------------------------------------------
// The run

TAssembler::TAssembler(const TAssemblerOptions &options, TIncludeSource *includes,
                       TAssemblerProgress *progress)
    : Opts(options), Includes(includes ? includes : &DefaultIncludes),
      Progress(progress ? progress : &DefaultProgress), Evaluator(&ConstList) {}

void TAssembler::Fail(const QString &message, int lineIndex) const {
  throw EAsmError(message, lineIndex, ActualFileIndex, ActualFileName);
}

QString TAssembler::FileKey(int fileIndex, const QString &path) const {
  if (fileIndex >= 0) return QStringLiteral("\x01tab:%1").arg(fileIndex);
  if (path.isEmpty()) return {};
  const QFileInfo fi(path);
  const QString canonical = fi.canonicalFilePath();
  return canonical.isEmpty() ? fi.absoluteFilePath() : canonical;
}

void TAssembler::Run(const TSourceText &source, int fileIndex, const QString &fileName) {
  AssembledProgram.clear();
  Words.clear();
  LineNumbers.clear();
  Stretches.clear();
  StopAppended = false;
  LabelUses.clear();
  LabelNames.clear();
  LabelList.Clear();
  ConstList.Clear();
  IncludeStack.clear();
  OpenFiles.clear();
  TotalLines = 0;
  AsmSuccess = false;
  NewFileStarted = true;
  ActualFileIndex = fileIndex;
  ActualFileName = fileName;
  Includes->BeginRun();
  try {
    Progress->PassStarted(1);
    OpenFiles << FileKey(fileIndex, fileName);
    ReadSource(source);
    OpenFiles.clear();
    Progress->PassStarted(2);
    ResolveLabels();
    FinishAssembly();
  } catch (const EAsmError &) {
    AsmSuccess = false;
    if (Opts.InstructionRecords) MakeInstructionRecords();
    if (ClearBatchFlags) ClearBatchFlags();
    throw;
  } catch (const EAsmFault &) {
    AsmSuccess = false;
    if (Opts.InstructionRecords) MakeInstructionRecords();
    if (ClearBatchFlags) ClearBatchFlags();
    throw;
  }
  if (Opts.InstructionRecords) MakeInstructionRecords();
}

void TAssembler::ReadSource(const TSourceText &source) {
  if (source.IsEmpty()) Fail(AsmMsg::EmptyFile, 0);
  // Room for the program: a line with an instruction has four characters or more
  // ("STOP", "EI 1"), growing by at least half again per include.  (More room is made
  // as needed; room not used is never touched.)
  const size_t want = Words.size() + size_t(source.MaxLines(4));
  if (Words.capacity() < want) {
    Words.reserve(std::max(want, Words.capacity() * 3 / 2));
    LineNumbers.reserve(Words.capacity());
  }
  QString statement; // the current line's statement (each file its own: includes nest)
  int i = 0;
  TSourceText::TReader reader(source);
  for (QAnyStringView line; reader.Next(line); ++i) {
    try {
      Progress->ActualLine(i + 1, 1);
      ReadLine(Statement(line, statement), i);
    } catch (EAsmFault &fault) {
      // The innermost file names the line (an include's fault passes through the
      // directive lines of the files around it).
      if (!fault.HasLocation()) {
        fault.LineNumber = i;
        fault.FileIndex = ActualFileIndex;
        fault.FileName = ActualFileName;
      }
      throw;
    }
  }
  // A file that can no longer be read on (changed since it was opened): a fault of
  // the line that included it, or of the run.
  if (!reader.Error().isEmpty()) ReadFault(ActualFileName, reader.Error());
  TotalLines += i;
}

void TAssembler::ReadLine(QStringView line, int i) {
  if (line.isEmpty()) return;
  if (line.startsWith(QLatin1Char('#'))) {
    Include(line, i);
  } else if (line.contains(QLatin1Char('='))) {
    if (line.contains(QLatin1Char(':'))) Fail(AsmMsg::SyntaxError, i);
    DefineConstant(line, i);
  } else {
    QStringView rest = line;
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
      if (colon == 0) Fail(AsmMsg::SyntaxError, i);
      const QStringView label = line.left(colon);
      if (!IsValidName(label)) Fail(AsmMsg::SyntaxError, i);
      if (!LabelList.Add(label.toString(), TSymbol{uint32_t(Words.size()), 0}))
        Fail(AsmMsg::LabelDefined, i);
      rest = TrimmedView(rest.sliced(colon + 1));
    }
    if (!rest.isEmpty()) AssembleInstruction(rest, i);
  }
  Progress->TotalInstructions(InstructionCount());
}

void TAssembler::DefineConstant(QStringView line, int i) {
  const qsizetype eq = line.indexOf(QLatin1Char('='));
  const QString name = TrimControl(line.left(eq));
  const QStringView expr = TrimmedView(line.sliced(eq + 1));
  if (!IsValidName(name)) Fail(AsmMsg::IllegalConstantName, i);
  if (ConstList.Contains(name)) Fail(AsmMsg::ConstantRedefined, i);
  long double value = 0;
  QString store;
  try {
    value = Evaluator.Evaluate(RemoveBlanks(expr, store));
  } catch (const EConvertError &) {
    Fail(AsmMsg::IllegalConstant, i);
  } catch (const EParseError &e) {
    Fail(e.Message, i);
  }
  ConstList.Add(name, TSymbol{0, value});
}

QStringList IncludeCandidates(const QString &name, const QString &includingFile, const TAssemblerOptions &options) {
  QString n = name;
  n.replace(QLatin1Char('\\'), QLatin1Char('/'));
  QStringList candidates;
  const auto inWorkingDir = [&options](const QString &relative) {
    if (options.WorkingDir.isEmpty() || QDir::isAbsolutePath(relative)) return relative;
    return QDir(options.WorkingDir).filePath(relative);
  };
  if (!HasDirectoryPart(n)) {
    if (options.SearchWorkingDirFirst) candidates << inWorkingDir(n);
    QStringList dirs = options.IncludePath;
    if (!options.ProgramDir.isEmpty()) dirs << options.ProgramDir;
    for (QString d : dirs) {
      if (!(d.endsWith(QLatin1Char('/')) || d.endsWith(QLatin1Char('\\')) || d.endsWith(QLatin1Char(':'))))
        d += QLatin1Char('/');
      candidates << d + n;
    }
  } else if (n.startsWith(QLatin1String(".."))) {
    const QString base = ExtractFilePath(includingFile);
    candidates << (base.isEmpty() ? inWorkingDir(n) : base + n);
  } else {
    candidates << inWorkingDir(n);
  }
  return candidates;
}

QString TAssembler::ResolveDiskInclude(const QString &name, int i) {
  for (const QString &c : IncludeCandidates(name, ActualFileName, Opts)) {
    const QString found = Includes->FindFile(c);
    if (!found.isEmpty()) return found;
  }
  Fail(AsmMsg::IncludeNotFound, i);
}

void TAssembler::Include(QStringView line, int i) {
  if (!line.startsWith(QLatin1String("#INCLUDE "))) Fail(AsmMsg::IllegalDirective, i);
  const QString name = TrimControl(line.sliced(9));
  if (IncludeStack.size() >= size_t(MaxIncludeDepth)) Fail(QString::fromLatin1(AsmMsg::IncludeTooDeep).arg(name), i);
  TSourceText text;
  QString newName;
  int newIndex = -1;
  if (auto open = Includes->FindOpenText(name)) {
    if (open->Text.IsEmpty()) Fail(AsmMsg::EmptyInclude, i);
    text = std::move(open->Text);
    newName = open->FileName;
    newIndex = open->FileIndex;
  } else {
    newName = ResolveDiskInclude(name, i);
    newIndex = -1;
  }
  const QString key = FileKey(newIndex, newName);
  if (!key.isEmpty() && OpenFiles.contains(key))
    Fail(QString::fromLatin1(AsmMsg::RecursiveInclude).arg(name), i);
  if (newIndex < 0) {
    text = Includes->ReadText(newName);
    if (text.IsEmpty()) Fail(AsmMsg::EmptyInclude, i);
  }

  IncludeStack.push_back({ActualFileName, ActualFileIndex});
  OpenFiles << key;
  ActualFileName = newName;
  ActualFileIndex = newIndex;
  NewFileStarted = true;
  ReadSource(text);
  ActualFileName = IncludeStack.back().OldFileName;
  ActualFileIndex = IncludeStack.back().OldFileIndex;
  IncludeStack.pop_back();
  OpenFiles.removeLast();
  NewFileStarted = true;
}

int64_t TAssembler::EvaluateOperand(QStringView text) {
  // The caller maps conversion failures: see AssembleInstruction.
  QString store;
  return TExpressionEvaluator::TruncToInt64(Evaluator.Evaluate(RemoveBlanks(text, store)));
}

void TAssembler::AssembleInstruction(QStringView line, int i) {
  QStringView mnemonic, operands;
  const qsizetype space = line.indexOf(QLatin1Char(' '));
  if (space < 0) {
    mnemonic = TrimmedView(line);
  } else {
    mnemonic = TrimmedView(line.left(space));
    operands = TrimmedView(line.sliced(space + 1));
  }

  TInstructionWord code{};
  // The operand text's fields in turn, as GetCommaField gives them (split at commas,
  // untrimmed, empty beyond the last one).
  qsizetype next = 0; // where the next field starts; beyond the text after the last
  auto nextField = [&]() {
    if (next > operands.size()) return QStringView();
    qsizetype comma = operands.indexOf(QLatin1Char(','), next);
    if (comma < 0) comma = operands.size();
    const QStringView f = operands.sliced(next, comma - next);
    next = comma + 1;
    return f;
  };
  QStringView label; // of a jump operand, resolved in pass 2
  char word[16];
  auto read = [&]() {
    QStringView f = TrimmedView(nextField());
    if (f.isEmpty()) Fail(AsmMsg::MissingParameter, i);
    return f;
  };
  // The range check looks at the whole truncated value, not at its low bits, so
  // 256 and 4294967296 are both out of range.
  auto byteOperand = [&]() {
    const int64_t v = EvaluateOperand(read());
    if (v < 0 || v > 255) Fail(AsmMsg::OutOfRange, i);
    return uint8_t(v);
  };
  // The low 32 bits of the truncated value, most significant byte first.
  auto putValue = [&code](int64_t value) {
    const auto v = uint32_t(uint64_t(value));
    code[3] = uint8_t(v >> 24);
    code[4] = uint8_t(v >> 16);
    code[5] = uint8_t(v >> 8);
    code[6] = uint8_t(v);
  };
  // One of a fixed set of names, or its code written as the exact digit.
  auto fixedKeyword = [&](std::initializer_list<const char *> names, const char *message) {
    const QStringView t = read();
    int k = 0;
    for (const char *n : names) {
      if (t == QLatin1String(n) || (t.size() == 1 && t[0] == QLatin1Char(char('0' + k)))) return uint8_t(k);
      ++k;
    }
    Fail(message, i);
  };
  auto tableKeyword = [&](const auto &table, const char *message) {
    const int k = FindKeyword(table, TableWord(read(), word));
    if (k < 0) Fail(message, i);
    return uint8_t(k);
  };

  try {
    if (mnemonic == QLatin1String("CODE")) {
      for (int b = 0; b < 3; ++b) code[size_t(b)] = byteOperand();
      putValue(EvaluateOperand(read()));
    } else if (mnemonic == QLatin1String("CODEB")) {
      for (int b = 0; b < 7; ++b) code[size_t(b)] = byteOperand();
    } else {
      const TInstructionDescriptor *row = FindInstruction(TableWord(mnemonic, word));
      if (!row) Fail(AsmMsg::UnknownInstruction, i);
      code[0] = row->Opcode;
      switch (row->Param1) {
      case p1None: break;
      case p1Byte: code[1] = byteOperand(); break;
      case p1AbsRel: code[1] = fixedKeyword({"ABS", "REL", "COORD"}, AsmMsg::AbsRel); break;
      case p1StartStop: code[1] = fixedKeyword({"START", "STOP"}, AsmMsg::StartStop); break;
      case p1Rfs: code[1] = fixedKeyword({"START", "STOP", "STATUS"}, AsmMsg::StartStopStatus); break;
      case p1Event: code[1] = tableKeyword(WaitEventNames, AsmMsg::WaitEvent); break;
      case p1Condition: code[1] = tableKeyword(ConditionNames, AsmMsg::JcCondition); break;
      case p1Calc: code[1] = tableKeyword(CalcOperationNames, AsmMsg::CalcOperation); break;
      case p1Calcx: code[1] = tableKeyword(CalcxOperationNames, AsmMsg::CalcxOperation); break;
      case p1VarNo:
      case p1Param: read(); break; // the type byte stays 0
      case p1Cle: {
        const QStringView t = read();
        const int cle = FindKeyword(CleCodeNames, TableWord(t, word));
        if (cle >= 0) {
          code[1] = uint8_t(cle);
        } else {
          const auto v = TryParseInteger(t.toString());
          if (!v || uint8_t(*v) > 4) Fail(AsmMsg::CleCode, i);
          code[1] = uint8_t(*v);
        }
        break;
      }
      }
      if (row->Param2 == p2Byte) code[2] = byteOperand();
      if (row->Param3 == p3Value) {
        putValue(EvaluateOperand(read()));
      } else if (row->Param3 == p3Label) {
        label = read();
        if (!IsValidName(label)) Fail(AsmMsg::LabelName, i);
      }
    }
  } catch (const EConvertError &) {
    Fail(AsmMsg::NotANumber, i);
  } catch (const EParseError &e) {
    Fail(e.Message, i);
  }
  if (!nextField().isEmpty()) Fail(AsmMsg::TooMany, i);

  if (!label.isEmpty()) {
    LabelUses.push_back({int32_t(Words.size()), int32_t(LabelNames.size()), int32_t(label.size())});
    LabelNames += label;
  }
  if (NewFileStarted) {
    Stretches.push_back({int32_t(Words.size()), ActualFileName, ActualFileIndex});
    NewFileStarted = false;
  }
  Words.push_back(code);
  LineNumbers.push_back(i);
}

void TAssembler::ResolveLabels() {
  auto use = LabelUses.cbegin();
  size_t stretch = 0;
  for (size_t k = 0; k < Words.size(); ++k) {
    TInstructionWord &code = Words[k];
    const int line = LineNumbers[k];
    Progress->ActualLine(line + 1, 2);
    while (stretch + 1 < Stretches.size() && size_t(Stretches[stretch + 1].FirstWord) <= k) ++stretch;
    const TStretch &from = Stretches[stretch];
    // The first word of a stretch names its file (when it has a name).
    if (size_t(from.FirstWord) == k && !from.FileName.isEmpty()) ActualFileName = from.FileName;
    ActualFileIndex = from.FileIndex;
    if (use != LabelUses.cend() && size_t(use->Word) == k) {
      const TSymbol *label = LabelList.Find(LabelName(*use++));
      if (!label) Fail(AsmMsg::LabelMissing, line);
      const uint32_t a = label->Address;
      code[3] = uint8_t(a >> 24);
      code[4] = uint8_t(a >> 16);
      code[5] = uint8_t(a >> 8);
      code[6] = uint8_t(a);
    }
    code[7] = InstructionChecksum(code);
  }
}

void TAssembler::FinishAssembly() {
  Progress->TotalLines(TotalLines);
  if (Words.empty()) Fail(AsmMsg::NoInstructions, 0);
  if (Opts.AppendStop && Words.back()[0] != 28) {
    TInstructionWord stop{};
    stop[0] = 28;
    stop[7] = 28;
    Words.push_back(stop);
    LineNumbers.push_back(0);
    StopAppended = true;
  }
  AsmSuccess = true;
}

void TAssembler::MakeInstructionRecords() {
  AssembledProgram.clear();
  AssembledProgram.reserve(Words.size());
  auto use = LabelUses.cbegin();
  size_t stretch = 0;
  for (size_t k = 0; k < Words.size(); ++k) {
    TInstruction &ins = AssembledProgram.emplace_back();
    ins.Code = Words[k];
    ins.LineNumber = LineNumbers[k];
    if (StopAppended && k + 1 == Words.size()) {
      ins.FileIndex = 0;
      ins.NoSourceLine = true;
      break;
    }
    while (stretch + 1 < Stretches.size() && size_t(Stretches[stretch + 1].FirstWord) <= k) ++stretch;
    const TStretch &from = Stretches[stretch];
    ins.FileIndex = from.FileIndex;
    if (size_t(from.FirstWord) == k) ins.FileName = from.FileName;
    if (use != LabelUses.cend() && size_t(use->Word) == k) {
      // The label's own name where it exists (shared, not copied).
      const QStringView name = LabelName(*use++);
      const qsizetype defined = LabelList.IndexOf(QString::fromRawData(name.data(), name.size()));
      ins.LabelName = defined >= 0 ? LabelList.Entries()[size_t(defined)].first : name.toString();
    }
  }
}
