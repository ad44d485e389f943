/*
 * Scans program source for the editor without assembling it. AnalyzeLine splits one line into its
 * kind, operand fields and coloured tokens. ScanProgram follows includes depth first and collects
 * the files, the labels with the word count at their definition, the constants evaluated in source
 * order against those defined so far, and any problems. Files reached again are analysed once and
 * reread only to count their words, and the chain of open includes guards against recursion.
 * CompletionContextAt tells what may be typed at a caret.
 */
#include "lang/sourcescan.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

#include "lang/evaluator.h"
#include "lang/instructionhelp.h"

namespace {

// Every code unit up to 32 counts as blank, so tabs and control characters are trimmed too.
bool IsBlank(QChar c) { return c.unicode() <= 32; }
bool IsNameStart(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_';
}
bool IsNameChar(QChar c) { return IsNameStart(c) || (c.unicode() >= '0' && c.unicode() <= '9'); }
bool IsNumberStart(QChar c) {
  const char16_t u = c.unicode();
  return (u >= '0' && u <= '9') || u == '.' || u == '$' || u == '%';
}

// The place of the trimmed part of [b, e) of line.
void Trim(QStringView line, int &b, int &e) {
  while (b < e && IsBlank(line[b])) ++b;
  while (e > b && IsBlank(line[e - 1])) --e;
}

QString Upper(QStringView line, int b, int e) { return line.sliced(b, e - b).toString().toUpper(); }

// The column where a "//" comment begins, or the line's length.
int CommentStart(QStringView line) {
  // The first "//" anywhere ends the code, even inside an include name.
  const qsizetype c = line.indexOf(QLatin1String("//"));
  return c < 0 ? int(line.size()) : int(c);
}

// Names, numbers and function names of an expression in [b, e).
void TokenizeExpression(QStringView line, int b, int e, int operand, std::vector<TSourceToken> &out) {
  int i = b;
  while (i < e) {
    const QChar c = line[i];
    // A name followed, directly or after blanks, by "(" is a function call, otherwise a constant
    // reference. In "ABS (X)+Y", ABS is stFunction and X and Y are stConstantRef.
    if (IsNameStart(c)) {
      int j = i + 1;
      while (j < e && IsNameChar(line[j])) ++j;
      int k = j;
      while (k < e && IsBlank(line[k])) ++k;
      const bool call = k < e && line[k] == QLatin1Char('(');
      out.push_back({call ? stFunction : stConstantRef, i, j - i, operand});
      i = j;
    } else if (IsNumberStart(c)) {
      int j = i + 1;
      while (j < e && (IsNameChar(line[j]) || line[j] == QLatin1Char('.'))) ++j;
      out.push_back({stNumber, i, j - i, operand});
      i = j;
    } else {
      ++i;
    }
  }
}

} // namespace

// The end is inclusive, so a caret just after a token still hits it; the first matching token
// wins.
const TSourceToken *TLineInfo::TokenAt(int col) const {
  for (const TSourceToken &t : Tokens)
    if (col >= t.Start && col <= t.Start + t.Length) return &t;
  return nullptr;
}

int TLineInfo::OperandAt(int col) const {
  for (size_t i = 0; i < Operands.size(); ++i) {
    const TOperandField &f = Operands[i];
    if (col >= f.Start && col <= f.Start + f.Length) return int(i);
  }
  return -1;
}

// Roles go to the operands the row actually has, in order. For JA, which has only a value operand,
// operand 0 is orValue, and any index past the present operands is orExtra.
TOperandRole OperandRole(const TInstructionDescriptor &row, int n) {
  TOperandRole roles[3];
  int count = 0;
  if (row.Param1 != p1None) roles[count++] = orType;
  if (row.Param2 != p2None) roles[count++] = orMotor;
  if (row.Param3 != p3None) roles[count++] = orValue;
  return n >= 0 && n < count ? roles[n] : orExtra;
}

TLineInfo AnalyzeLine(QStringView line) {
  TLineInfo info;
  int s = 0, e = CommentStart(line);
  Trim(line, s, e);
  info.CodeStart = s;
  info.CodeEnd = e;
  // A blank or comment-only line keeps the default kind, with CodeStart equal to CodeEnd.
  if (s == e) return info;

  if (line[s] == QLatin1Char('#')) {
    // The length test needs at least one character after "#INCLUDE ". The directive token covers
    // the 8 letters without the blank, and the name is kept as written, not upper-cased.
    if (e - s > 9 && Upper(line, s, s + 9) == QLatin1String("#INCLUDE ")) {
      info.Kind = TLineInfo::liInclude;
      info.Tokens.push_back({stDirective, s, 8});
      int nb = s + 9, ne = e;
      Trim(line, nb, ne);
      info.Name = line.sliced(nb, ne - nb).toString();
      info.Tokens.push_back({stIncludeName, nb, ne - nb});
    } else {
      // Any other # line becomes a directive token made of # and the name characters that follow
      // it.
      info.Kind = TLineInfo::liDirective;
      int j = s + 1;
      while (j < e && IsNameChar(line[j])) ++j;
      info.Tokens.push_back({stDirective, s, j - s});
    }
    return info;
  }

  const QStringView code = line.sliced(s, e - s);
  const qsizetype eq = code.indexOf(QLatin1Char('='));
  const qsizetype colon = code.indexOf(QLatin1Char(':'));
  if (eq >= 0) {
    // A line with both = and : is malformed, whichever comes first.
    if (colon >= 0) {
      info.Kind = TLineInfo::liMalformed;
      return info;
    }
    info.Kind = TLineInfo::liConstant;
    int nb = s, ne = s + int(eq);
    Trim(line, nb, ne);
    info.Name = Upper(line, nb, ne);
    // The name is stored upper-cased even when invalid, but only a valid name gets a definition
    // token.
    if (IsValidName(info.Name)) info.Tokens.push_back({stConstantDef, nb, ne - nb});
    int xb = s + int(eq) + 1, xe = e;
    Trim(line, xb, xe);
    info.Expression = line.sliced(xb, xe - xb).toString();
    // Expression tokens carry operand -1 because they belong to no instruction operand.
    TokenizeExpression(line, xb, xe, -1, info.Tokens);
    return info;
  }

  int rb = s;
  if (colon >= 0) {
    const QString label = Upper(line, s, s + int(colon));
    // A colon at position 0 means an empty label.
    if (colon == 0 || !IsValidName(label)) {
      info.Kind = TLineInfo::liMalformed;
      return info;
    }
    info.Label = label;
    info.Tokens.push_back({stLabelDef, s, int(colon)});
    rb = s + int(colon) + 1;
    int re = e;
    Trim(line, rb, re);
    // A label with nothing after it is a label-only line; otherwise the instruction starts after
    // the colon.
    if (rb == re) {
      info.Kind = TLineInfo::liLabel;
      return info;
    }
  }

  // The instruction: its word up to the first blank, then the operands split at commas.
  info.Kind = TLineInfo::liInstruction;
  // The mnemonic ends at the first space; Trim then drops other blanks around it.
  const qsizetype space = line.sliced(rb, e - rb).indexOf(QLatin1Char(' '));
  int mb = rb, me = space < 0 ? e : rb + int(space);
  Trim(line, mb, me);
  info.Mnemonic = Upper(line, mb, me);
  info.MnemonicStart = mb;
  info.Tokens.push_back({stMnemonic, mb, me - mb});
  const QByteArray word = info.Mnemonic.toLatin1();
  // Words of 16 or more bytes skip the lookup. A null Instruction marks an unknown mnemonic, but
  // the line is still an instruction line.
  info.Instruction = word.size() < 16 ? FindInstruction(std::string_view(word.constData(), size_t(word.size()))) : nullptr;
  if (space < 0) return info;

  int ob = rb + int(space) + 1, oe = e;
  Trim(line, ob, oe);
  if (ob == oe) return info;
  // CODE and CODEB are not in the table, so their operand roles are fixed here: CODE takes three
  // bytes then a value, CODEB takes seven bytes.
  const bool code1 = info.Mnemonic == QLatin1String("CODE"), code7 = info.Mnemonic == QLatin1String("CODEB");
  int fb = ob;
  for (int n = 0;; ++n) {
    int fe = fb;
    while (fe < oe && line[fe] != QLatin1Char(',')) ++fe;
    int tb = fb, te = fe;
    Trim(line, tb, te);
    TOperandRole role = orExtra;
    if (info.Instruction) role = OperandRole(*info.Instruction, n);
    else if (code1) role = n < 3 ? orByte : (n == 3 ? orValue : orExtra);
    else if (code7) role = n < 7 ? orByte : orExtra;
    info.Operands.push_back({tb, te - tb, role});
    if (te > tb) {
      const TInstructionDescriptor *row = info.Instruction;
      // A keyword type operand and a label value operand each become one whole token; any other
      // operand is tokenised as an expression.
      if (row && role == orType && IsKeywordOperand(row->Param1))
        info.Tokens.push_back({stKeyword, tb, te - tb, n});
      else if (row && role == orValue && row->Param3 == p3Label)
        info.Tokens.push_back({stLabelRef, tb, te - tb, n});
      else
        TokenizeExpression(line, tb, te, n, info.Tokens);
    }
    if (fe >= oe) break;
    fb = fe + 1;
  }
  return info;
}

// ---------------------------------------------------------------- the program

const TScanSymbol *TProgramScan::FindLabel(const QString &upperName) const {
  // Linear search with exact comparison, so callers pass upper-cased names; the first match wins.
  for (const TScanSymbol &s : Labels)
    if (s.Name == upperName) return &s;
  return nullptr;
}

const TScanSymbol *TProgramScan::FindConstant(const QString &upperName) const {
  for (const TScanSymbol &s : Constants)
    if (s.Name == upperName) return &s;
  return nullptr;
}

int TProgramScan::FileOfTab(int tab) const {
  // A negative tab never matches, even though files from disk store -1.
  if (tab < 0) return -1;
  for (size_t i = 0; i < Files.size(); ++i)
    if (Files[i].TabIndex == tab) return int(i);
  return -1;
}

std::optional<long double> TProgramScan::Evaluate(QStringView expression) const {
  QString compact;
  compact.reserve(expression.size());
  // Only spaces are dropped; other blanks stay for the evaluator to judge.
  for (QChar c : expression)
    if (c != QLatin1Char(' ')) compact += c;
  compact = compact.toUpper();
  if (compact.isEmpty()) return std::nullopt;
  try {
    // Values holds only the constants evaluated so far, so an expression using a constant defined
    // later fails here.
    TExpressionEvaluator ev(&Values);
    return ev.Evaluate(compact);
  } catch (...) {
    // A malformed expression, an unknown constant or an arithmetic fault: no value.
    return std::nullopt;
  }
}

const TScanSymbol *TProgramScan::SymbolOf(QStringView lineText, const TSourceToken &token) const {
  // A token that no longer fits the given line text finds nothing.
  if (token.Start < 0 || token.Start + token.Length > lineText.size()) return nullptr;
  const QString name = lineText.sliced(token.Start, token.Length).toString().toUpper();
  switch (token.Kind) {
  case stLabelDef:
  case stLabelRef: return FindLabel(name);
  case stConstantDef:
  case stConstantRef: return FindConstant(name);
  default: return nullptr;
  }
}

std::vector<TSourcePlace> TProgramScan::References(const QString &upperName, bool isLabel) const {
  std::vector<TSourcePlace> places;
  const TSourceTokenKind def = isLabel ? stLabelDef : stConstantDef;
  const TSourceTokenKind ref = isLabel ? stLabelRef : stConstantRef;
  for (size_t f = 0; f < Files.size(); ++f) {
    const TScanFile &file = Files[f];
    for (size_t i = 0; i < file.Lines.size(); ++i) {
      for (const TSourceToken &t : file.Lines[i].Tokens) {
        if (t.Kind != def && t.Kind != ref) continue;
        // Comparing lengths first skips the substring comparison for most tokens. The match itself
        // ignores case, as names may be written in any case.
        if (t.Length != upperName.size()) continue;
        if (QStringView(file.Text[qsizetype(i)]).sliced(t.Start, t.Length).compare(upperName, Qt::CaseInsensitive) != 0)
          continue;
        // Each place records, by token kind, whether it is the definition.
        places.push_back({int(f), int(i), t.Start, t.Length, t.Kind == def});
      }
    }
  }
  return places;
}

// Fills a TProgramScan from the main file and the files reached through includes. ScanProgram uses
// one scanner per scan: Read on file 0, then Finish.
class TProgramScanner {
public:
  TProgramScanner(TProgramScan &result, TIncludeSource &sources, const TAssemblerOptions &options)
      : R(result), Src(sources), Opt(options) {}

  void Read(int file, const QString &diskName, int depth, bool defineSymbols);
  void Finish();

private:
  void DefineLabel(const QString &name, int file, int line, int col, int len);
  void DefineConstant(const TLineInfo &info, int file, int line);
  void Include(int file, int line, const TLineInfo &info, const QString &diskName, int depth, bool defineSymbols);

  TProgramScan &R;
  TIncludeSource &Src;
  const TAssemblerOptions &Opt;
  QStringList Chain;               // keys of the files being read, outermost first
  QHash<QString, int> FileByKey;   // key -> index of Files
  QSet<QString> CalledLabels, VectorLabels;
};

// The first definition of a name wins. Its address is the number of instruction lines counted so
// far, so a label after two instructions gets address 2.
void TProgramScanner::DefineLabel(const QString &name, int file, int line, int col, int len) {
  if (R.FindLabel(name)) return;
  TScanSymbol s;
  s.Name = name;
  s.IsLabel = true;
  s.File = file;
  s.Line = line;
  s.Column = col;
  s.Length = len;
  s.Address = uint32_t(R.Words);
  R.Labels.push_back(std::move(s));
}

// Invalid or repeated names are skipped. The value is computed immediately, and only a constant
// that evaluated is added to Values for later expressions; one that failed is still listed,
// without a value.
void TProgramScanner::DefineConstant(const TLineInfo &info, int file, int line) {
  if (!IsValidName(info.Name) || R.FindConstant(info.Name)) return;
  TScanSymbol s;
  s.Name = info.Name;
  s.File = file;
  s.Line = line;
  const TSourceToken *t = info.Tokens.empty() ? nullptr : &info.Tokens.front();
  if (t && t->Kind == stConstantDef) {
    s.Column = t->Start;
    s.Length = t->Length;
  }
  s.Expression = info.Expression;
  s.Value = R.Evaluate(info.Expression);
  if (s.Value) R.Values.Add(s.Name, TSymbol{0, *s.Value});
  R.Constants.push_back(std::move(s));
}

void TProgramScanner::Read(int file, const QString &diskName, int depth, bool defineSymbols) {
  for (int i = 0; i < int(R.Files[size_t(file)].Lines.size()); ++i) {
    // Files grows under an include: nothing of it is held across one.
    const TLineInfo &info = R.Files[size_t(file)].Lines[size_t(i)];
    switch (info.Kind) {
    case TLineInfo::liLabel:
    case TLineInfo::liInstruction:
      if (defineSymbols && !info.Label.isEmpty()) {
        const TSourceToken &t = info.Tokens.front();
        DefineLabel(info.Label, file, i, t.Start, t.Length);
      }
      if (info.Kind == TLineInfo::liInstruction) {
        ++R.Words;
        // Opcodes 23 and 37 are the CSUB and VECT rows. The labels they name are gathered so that
        // Finish can set Subroutine and InterruptHandler.
        if (info.Instruction && (info.Instruction->Opcode == 23 || info.Instruction->Opcode == 37)) {
          for (const TSourceToken &t : info.Tokens)
            if (t.Kind == stLabelRef)
              (info.Instruction->Opcode == 23 ? CalledLabels : VectorLabels)
                  << R.Files[size_t(file)].Text[i].mid(t.Start, t.Length).toUpper();
        }
      }
      break;
    case TLineInfo::liConstant:
      if (defineSymbols) DefineConstant(info, file, i);
      break;
    case TLineInfo::liInclude: {
      // The copy is needed because Include appends to Files, which can move the vector's storage
      // and leave info dangling.
      const TLineInfo copy = info;
      Include(file, i, copy, diskName, depth, defineSymbols);
      break;
    }
    default:
      break;
    }
  }
}

void TProgramScanner::Include(int file, int line, const TLineInfo &info, const QString &diskName, int depth,
                              bool defineSymbols) {
  const QString name = info.Name;
  const QString upper = name.toUpper();
  auto problem = [&](const QString &message) { R.Problems.push_back({file, line, message}); };
  // Checked before any lookup, so an include that is nested too deeply is reported at its line in
  // the including file.
  if (depth + 1 >= MaxIncludeDepth) {
    problem(QString::fromLatin1(AsmMsg::IncludeTooDeep).arg(upper));
    return;
  }
  QString key, path;
  int tab = -1;
  QStringList lines;
  bool haveLines = false;
  // An open editor tab of that name wins over the disk. A tab's key is its index and a file's key
  // is its absolute path, so one file reached through two relative names is read as one file.
  if (std::optional<TOpenText> open = Src.FindOpenText(upper)) {
    tab = open->FileIndex;
    path = open->FileName;
    key = QStringLiteral("tab:%1").arg(tab);
    lines = open->Text.Lines();
    haveLines = true;
  } else {
    // The first candidate that FindFile resolves is used.
    for (const QString &c : IncludeCandidates(upper, diskName, Opt)) {
      path = Src.FindFile(c);
      if (!path.isEmpty()) break;
    }
    if (path.isEmpty()) {
      problem(QString::fromLatin1(AsmMsg::IncludeNotFound));
      return;
    }
    key = QStringLiteral("file:") + QFileInfo(path).absoluteFilePath();
  }
  // A key already in the chain would have the file include itself again.
  if (Chain.contains(key)) {
    problem(QString::fromLatin1(AsmMsg::RecursiveInclude).arg(upper));
    return;
  }
  int index = FileByKey.value(key, -1);
  bool define = defineSymbols;
  if (index >= 0) {
    define = false; // read before: its words count again, its names are known
  } else {
    // A tab's text was taken already. A disk file is read now, and a read fault becomes a problem
    // at the include line.
    if (!haveLines) {
      try {
        lines = Src.ReadFile(path);
      } catch (const EAsmFault &f) {
        problem(f.Message);
        return;
      }
    }
    // An empty file is reported and not entered, so each later include of it reports again.
    if (lines.isEmpty()) {
      problem(QString::fromLatin1(AsmMsg::EmptyInclude));
      return;
    }
    TScanFile f;
    f.TabIndex = tab;
    f.Path = path;
    f.Name = name;
    f.IncludedFrom = file;
    f.IncludeLine = line;
    f.Lines.reserve(size_t(lines.size()));
    for (const QString &l : lines) f.Lines.push_back(AnalyzeLine(l));
    f.Text = std::move(lines);
    index = int(R.Files.size());
    R.Files.push_back(std::move(f));
    FileByKey.insert(key, index);
  }
  // The key stays in the chain only while the included file is read, so including the same file
  // twice in a row is allowed. A tab passes on an empty disk name to its own includes.
  Chain << key;
  Read(index, tab >= 0 ? QString() : path, depth + 1, define);
  Chain.removeLast();
}

// Runs after the whole scan, so a CSUB or VECT that comes before its label's definition still
// marks the label.
void TProgramScanner::Finish() {
  for (TScanSymbol &s : R.Labels) {
    s.Subroutine = CalledLabels.contains(s.Name);
    s.InterruptHandler = VectorLabels.contains(s.Name);
  }
}

TProgramScan ScanProgram(const QStringList &mainLines, int mainTab, const QString &mainPath, TIncludeSource &sources,
                         const TAssemblerOptions &options) {
  TProgramScan r;
  TProgramScanner scanner(r, sources, options);
  // BeginRun is called once, before the main file is analysed or any include is looked up.
  sources.BeginRun();
  TScanFile main;
  main.TabIndex = mainTab;
  main.Path = mainPath;
  main.Lines.reserve(size_t(mainLines.size()));
  for (const QString &l : mainLines) main.Lines.push_back(AnalyzeLine(l));
  main.Text = mainLines;
  r.Files.push_back(std::move(main));
  // The main file is index 0 and always defines symbols; a main file from a tab passes no disk
  // name.
  scanner.Read(0, mainTab >= 0 ? QString() : mainPath, 0, true);
  scanner.Finish();
  return r;
}

// ---------------------------------------------------------------- completion

TCompletionContext CompletionContextAt(QStringView line, int col) {
  TCompletionContext c;
  // The caret column is clamped into the line, so any int is accepted.
  col = std::clamp(col, 0, int(line.size()));
  c.PrefixStart = col;
  const QStringView before = line.first(col);
  // A caret inside a comment gets the default context with an empty prefix.
  if (before.contains(QLatin1String("//"))) return c;
  int k = col;
  while (k > 0 && IsNameChar(line[k - 1])) --k;
  c.PrefixStart = k;
  c.Prefix = line.sliced(k, col - k).toString();

  int s = 0;
  while (s < col && IsBlank(line[s])) ++s;
  // Only blanks before the caret means a mnemonic is being started.
  if (s == col) {
    c.Kind = TCompletionContext::ccMnemonic;
    return c;
  }
  // The whole line's code, for what stands after the caret.
  int ce = CommentStart(line);
  if (line[s] == QLatin1Char('#')) {
    const QString head = Upper(line, s, std::min(col, s + 9));
    // Include completion needs the whole "#INCLUDE " before the caret. Its prefix is everything
    // typed after the blanks, not only name characters, so the dots of a file name stay in it.
    if (col - s >= 9 && head == QLatin1String("#INCLUDE ")) {
      int nb = s + 9;
      while (nb < col && IsBlank(line[nb])) ++nb;
      c.Kind = TCompletionContext::ccInclude;
      c.PrefixStart = nb;
      c.Prefix = line.sliced(nb, col - nb).toString();
    } else if (k == s + 1) {
      c.Kind = TCompletionContext::ccDirective;
    }
    return c;
  }
  // The code reaches past the caret up to the comment, so an = or : after the caret also decides
  // the context.
  const QStringView code = line.sliced(s, std::max(ce, col) - s);
  const int caret = col - s; // the caret's place in code
  const qsizetype eq = code.indexOf(QLatin1Char('='));
  if (eq >= 0) {
    // In a constant line only the part after = is an expression; the name before it gets no
    // completion.
    if (caret > eq) c.Kind = TCompletionContext::ccExpression;
    return c;
  }
  const qsizetype colon = code.indexOf(QLatin1Char(':'));
  int rb = s;
  if (colon >= 0) {
    if (caret <= colon) return c; // the label being written
    rb = s + int(colon) + 1;
  }
  while (rb < col && IsBlank(line[rb])) ++rb;
  // The mnemonic counts as complete once a space follows it before the caret.
  const qsizetype space = line.sliced(rb, col - rb).indexOf(QLatin1Char(' '));
  if (space < 0) {
    if (rb == k) c.Kind = TCompletionContext::ccMnemonic;
    return c;
  }
  const QByteArray word = line.sliced(rb, space).toString().toUpper().toLatin1();
  const TInstructionDescriptor *row =
      word.size() < 16 ? FindInstruction(std::string_view(word.constData(), size_t(word.size()))) : nullptr;
  const int ob = rb + int(space) + 1;
  // The commas between the start of the operands and the caret give the operand index: with the
  // caret after "SAP 4, 0,", the field is 2.
  const int field = int(line.sliced(ob, col - ob).count(QLatin1Char(',')));
  if (!row) {
    // Every CODE and CODEB operand is offered as a byte here, including the value of CODE.
    if (word == "CODE" || word == "CODEB") {
      c.Kind = TCompletionContext::ccOperand;
      c.Role = orByte;
    }
    return c;
  }
  c.Instruction = row;
  c.Role = OperandRole(*row, field);
  if (c.Role == orExtra) return c;
  if (c.Role == orType && IsKeywordOperand(row->Param1)) {
    c.Kind = TCompletionContext::ccKeyword;
    c.KeywordKind = row->Param1;
    return c;
  }
  if (c.Role == orValue && row->Param3 == p3Label) {
    c.Kind = TCompletionContext::ccLabel;
    return c;
  }
  c.Kind = TCompletionContext::ccOperand;
  // When a type operand is followed by a motor operand, the whole line is analysed to read that
  // next field, which may stand after the caret. In "SAP 4, 0, 100" with the caret in the first
  // field, MotorOperand is "0".
  if (c.Role == orType && row->Param2 == p2Byte) {
    // The motor/bank operand when the line has it already (after the caret).
    const TLineInfo info = AnalyzeLine(line);
    if (info.Operands.size() > size_t(field + 1)) {
      const TOperandField &f = info.Operands[size_t(field + 1)];
      c.MotorOperand = line.sliced(f.Start, f.Length).toString();
    }
  }
  return c;
}

QStringList IncludeFileNames(const TAssemblerOptions &options, const QStringList &tabFileNames) {
  QStringList folders;
  // Search order: the working directory (or the current one) when asked to come first, then the
  // include path, then the program directory.
  if (options.SearchWorkingDirFirst) folders << (options.WorkingDir.isEmpty() ? QDir::currentPath() : options.WorkingDir);
  folders << options.IncludePath;
  if (!options.ProgramDir.isEmpty()) folders << options.ProgramDir;
  QStringList names;
  QSet<QString> seen;
  // Names are deduplicated ignoring case and the first spelling is kept. Tab names are added
  // first, so an open file's spelling wins.
  const auto add = [&](const QString &n) {
    if (n.isEmpty() || seen.contains(n.toUpper())) return;
    seen.insert(n.toUpper());
    names << n;
  };
  for (const QString &f : tabFileNames) add(QFileInfo(f).fileName());
  for (const QString &folder : folders) {
    const QDir dir(folder);
    // Only readable files whose names match these four spellings of the two extensions are listed.
    for (const QString &n : dir.entryList({QStringLiteral("*.kpl"), QStringLiteral("*.inc"), QStringLiteral("*.KPL"),
                                           QStringLiteral("*.INC")},
                                          QDir::Files | QDir::Readable))
      add(n);
  }
  // Sorting at the end makes the result independent of folder order, which only decides which
  // spelling of a duplicate survives.
  names.sort(Qt::CaseInsensitive);
  return names;
}
