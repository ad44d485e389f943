/*
 * Builds the KAPL reference as a TRefDocument, a sequence of heading, paragraph, list and table
 * blocks whose text is made of spans that are plain, linked or code, and renders such a document
 * as Markdown or HTML. KaplReferenceDocument appends the instruction, pseudo-instruction,
 * parameter-table and module-type sections in a fixed order, each filled from the instruction and
 * module tables, and ModuleReferenceDocument builds one module type's page from the type operand
 * entries of a few instructions. The named tables are static lists that are matched to catalogue
 * rows by the address of their rows. Headings carry anchors that the "#" links of other blocks
 * point to. ReferenceMarkdown and ReferenceHtml each walk the blocks once, in order.
 */
#include "modules/kaplreference.h"

#include "lang/instructionhelp.h"
#include "lang/instructionset.h"
#include "modules/languagehelp.h"
#include "modules/modulecatalogue.h"
#include "modules/parametertables.h"

namespace {

// Copies with the explicit length, so a string_view that is not null-terminated still converts
// completely.
QString Str(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// T, L and C each make a text of one span: plain, linked, or shown as code. Longer texts are
// joined with +, as the syntax paragraph of each instruction does.
TRefText T(const QString &s) { return {TRefSpan{s, {}, false}}; }
TRefText L(const QString &s, const QString &link) { return {TRefSpan{s, link, false}}; }
TRefText C(const QString &s) { return {TRefSpan{s, {}, true}}; }

// An empty anchor is allowed, as on the module page; both writers then emit no anchor element for
// the heading.
TRefBlock Heading(int level, const QString &anchor, const QString &text) {
  TRefBlock b;
  b.Kind = TRefBlock::rbHeading;
  b.Level = level;
  b.Anchor = anchor;
  b.Text = T(text);
  return b;
}
TRefBlock Para(const TRefText &text) {
  TRefBlock b;
  b.Kind = TRefBlock::rbParagraph;
  b.Text = text;
  return b;
}
TRefBlock List(const QList<TRefText> &items) {
  TRefBlock b;
  b.Kind = TRefBlock::rbList;
  b.Items = items;
  return b;
}
// Header cells are plain strings rather than spans, so they can carry no link or code formatting.
TRefBlock Table(const QStringList &header, const QList<QList<TRefText>> &rows) {
  TRefBlock b;
  b.Kind = TRefBlock::rbTable;
  b.Header = header;
  b.Rows = rows;
  return b;
}

// The parameter and port tables, named by letter for reference.
struct TNamedTable {
  // The last word of the title (the table letter) becomes the linked label in the module-type
  // table, so titles must end with that word.
  QString Title;
  // Used both as the id of the section heading and as the "#" link target from the module-type
  // table.
  QString Anchor;
  // The address of the first row is the identity that TableOf compares against the catalogue's
  // pointers.
  TKAPLTypeTable Rows;
};
// Built once on first call; its order is the order of the axis table sections in the reference.
const std::vector<TNamedTable> &AxisTables() {
  static const std::vector<TNamedTable> t = {
      {"Axis parameter table A", "axis-a", AxisParameterTableA}, {"Axis parameter table B", "axis-b", AxisParameterTableB},
      {"Axis parameter table C", "axis-c", AxisParameterTableC}, {"Axis parameter table D", "axis-d", AxisParameterTableD},
      {"Axis parameter table E", "axis-e", AxisParameterTableE}, {"Axis parameter table F", "axis-f", AxisParameterTableF},
      {"Axis parameter table G", "axis-g", AxisParameterTableG}, {"Axis parameter table H", "axis-h", AxisParameterTableH},
      {"Axis parameter table I", "axis-i", AxisParameterTableI}, {"Axis parameter table J", "axis-j", AxisParameterTableJ},
      {"Axis parameter table K", "axis-k", AxisParameterTableK}, {"Axis parameter table L", "axis-l", AxisParameterTableL},
      {"Axis parameter table M", "axis-m", AxisParameterTableM},
  };
  return t;
}
const std::vector<TNamedTable> &GlobalTables() {
  static const std::vector<TNamedTable> t = {
      {"Global parameter table A", "global-a", GlobalParameterTableA},
      {"Global parameter table B", "global-b", GlobalParameterTableB},
      {"Global parameter table C", "global-c", GlobalParameterTableC},
      {"Global parameter table D", "global-d", GlobalParameterTableD},
  };
  return t;
}
const std::vector<TNamedTable> &PortTables() {
  static const std::vector<TNamedTable> t = {
      {"Standard inputs (bank 0)", "io-inputs", StandardInputTable},
      {"Standard analogue inputs (bank 1)", "io-analogue", StandardAnalogueInputTable},
      {"Standard outputs (bank 2)", "io-outputs", StandardOutputTable},
  };
  return t;
}
// Compares row addresses, not contents, so two tables with equal rows are still distinct. Returns
// nullptr when the catalogue pointer belongs to none of the listed tables, and the cell then shows
// no table link.
const TNamedTable *TableOf(const std::vector<TNamedTable> &tables, const TKAPLType *rows) {
  for (const TNamedTable &t : tables)
    if (t.Rows.data() == rows) return &t;
  return nullptr;
}

// The module types' rows (the unknown-type row last).
std::vector<const TModuleDecriptor *> Modules() {
  // Pointers into the catalogue in its order, so the module-type table has one row per catalogue
  // row.
  std::vector<const TModuleDecriptor *> v;
  for (const TModuleDecriptor &m : ModuleCatalogue) v.push_back(&m);
  return v;
}

// Gives "read, write", "read", "write", or "-" when neither flag is set.
QString AccessText(const TReadWriteSet &f) {
  QStringList a;
  if (f.Contains(PF_RD)) a << QStringLiteral("read");
  if (f.Contains(PF_WR)) a << QStringLiteral("write");
  return a.isEmpty() ? QStringLiteral("-") : a.join(QStringLiteral(", "));
}

// Consecutive numbers as ranges: "0-13, 128-157, 193".
QString Ranges(const std::vector<uint32_t> &numbers) {
  // Example: {0, 1, 2, 5, 7, 8} gives "0-2, 5, 7-8". A run merges only if the input ascends by
  // one, and an empty input gives an empty string.
  QStringList parts;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    parts << (j == i ? QString::number(numbers[i]) : QStringLiteral("%1-%2").arg(numbers[i]).arg(numbers[j]));
    // Jumps past the whole run, so every number goes into exactly one part.
    i = j + 1;
  }
  return parts.join(QStringLiteral(", "));
}
// Keeps, in the table's row order, the numbers that the set contains, masked to the low byte (a
// row number 0x105 would show as 5). Ranges merges runs only as far as the table lists them in
// ascending order.
std::vector<uint32_t> NumbersIn(TKAPLTypeTable table, const TNumberSet &set) {
  std::vector<uint32_t> n;
  for (const TKAPLType &t : table)
    if (set.Contains(t.Number)) n.push_back(t.Number & 0xFFu);
  return n;
}
std::vector<uint32_t> NumbersIn(const TNumberSet &set) {
  std::vector<uint32_t> n;
  // Tests 0 to 255 in turn, so the result is ascending and suits Ranges directly.
  for (uint32_t i = 0; i < 256; ++i)
    if (set.Contains(i)) n.push_back(i);
  return n;
}

QString PortsText(TKAPLTypeTable table) {
  QStringList p;
  // Each port as "number name", for example "0 first name, 1 second name".
  for (const TKAPLType &t : table) p << QStringLiteral("%1 %2").arg(t.Number).arg(Str(t.LongForm));
  return p.join(QStringLiteral(", "));
}

// Lists the extras a module type offers; with none of the checked features it yields "direct
// commands only".
QString FeaturesText(const TModuleDecriptor &m) {
  QStringList f;
  if (m.HasFeature(mfDownload)) f << QStringLiteral("programs");
  // MinKAPLVersion holds major*100+minor: 312 gives "firmware 3.12 on", and 305 gives "3.05"
  // through the two-digit zero padding.
  if (m.HasFeature(mfDebug))
    f << (m.MinKAPLVersion > 0 ? QStringLiteral("debugger (firmware %1.%2 on)")
                                     .arg(m.MinKAPLVersion / 100)
                                     .arg(m.MinKAPLVersion % 100, 2, 10, QLatin1Char('0'))
                               : QStringLiteral("debugger"));
  if (m.HasFeature(mfLoadSense)) f << QStringLiteral("LoadSense");
  if (m.HasFeature(mfLoadTrim)) f << QStringLiteral("LoadTrim");
  if (m.HasFeature(mfBLDC)) f << QStringLiteral("BLDC configurator");
  return f.isEmpty() ? QStringLiteral("direct commands only") : f.join(QStringLiteral(", "));
}

QString InstructionAnchor(const TInstructionDescriptor &row) {
  // Example: mnemonic "ROR" gives "ins-ror". The index links and the instruction headings both
  // come from here, so they always match.
  return QStringLiteral("ins-") + QString::fromLatin1(row.Mnemonic).toLower();
}

// How an operand is written.
QString TypeForm(TParam1 k) {
  // Operand kinds not listed here are written as a plain keyword.
  switch (k) {
  case p1Byte: return QStringLiteral("expression, 0 to 255");
  case p1AbsRel:
  case p1Rfs:
  case p1StartStop: return QStringLiteral("keyword, or its code as the single digit");
  case p1Cle: return QStringLiteral("keyword, or the code 0 to 4 as an integer");
  case p1VarNo:
  case p1Param: return QStringLiteral("any text (not encoded)");
  default: return QStringLiteral("keyword");
  }
}

// With flags set, adds the Access column and the EEPROM copy column, which is "yes" when the row's
// flags contain PF_EEP.
TRefBlock ParameterTable(TKAPLTypeTable rows, bool flags) {
  QList<QList<TRefText>> r;
  for (const TKAPLType &t : rows) {
    QList<TRefText> cells{T(QString::number(t.Number)), T(Str(t.LongForm))};
    if (flags) {
      cells << T(AccessText(t.RWFlags)) << T(t.RWFlags.Contains(PF_EEP) ? QStringLiteral("yes") : QStringLiteral("-"));
    }
    r << cells;
  }
  return Table(flags ? QStringList{"Number", "Name", "Access", "EEPROM copy"} : QStringList{"Number", "Name"}, r);
}

// Module types that use a table (by any of the given fields), as a sentence.
QString UsedBy(const TKAPLType *rows, bool axis) {
  // Checks the known rows below UnknownModuleIndex by name first, then the unknown-type row
  // separately, so that row is named "unknown module types" rather than by its catalogue name. The
  // axis flag chooses whether APDesc or GPDesc is compared.
  QStringList names;
  for (int i = 0; i < UnknownModuleIndex; ++i) {
    const TModuleDecriptor &m = ModuleCatalogue[size_t(i)];
    if ((axis ? m.APDesc : m.GPDesc) == rows) names << Str(m.Name);
  }
  const TModuleDecriptor &unknown = ModuleCatalogue[UnknownModuleIndex];
  if ((axis ? unknown.APDesc : unknown.GPDesc) == rows) names << QStringLiteral("unknown module types");
  return names.isEmpty() ? QStringLiteral("no module type") : names.join(QStringLiteral(", "));
}

// Emits an index table of all instructions first, then one section per instruction in the same
// table order.
void Instructions(TRefDocument &d) {
  d.push_back(Heading(2, "instructions", "Instructions"));
  d.push_back(Para(T("Operands follow the mnemonic, separated by commas, in the order type, motor/bank, value; an "
                     "operand an instruction does not have is not written. Upper and lower case are the same; "
                     "// starts a comment.")));
  QList<QList<TRefText>> index;
  for (const TInstructionDescriptor &row : InstructionTable)
    index << QList<TRefText>{L(QLatin1String(row.Mnemonic), "#" + InstructionAnchor(row)),
                             T(QString::number(row.Opcode)), C(InstructionSyntax(row))};
  d.push_back(Table({"Mnemonic", "Opcode", "Syntax"}, index));
  for (const TInstructionDescriptor &row : InstructionTable) {
    // Help texts supply the operand names and description; a null operand name falls back to a
    // generic word below.
    const TInstructionHelp &h = InstructionHelp(row);
    d.push_back(Heading(3, InstructionAnchor(row), QLatin1String(row.Mnemonic)));
    d.push_back(Para(C(InstructionSyntax(row)) + T(QStringLiteral(" - opcode %1").arg(row.Opcode))));
    d.push_back(Para(T(QLatin1String(h.Description))));
    QList<QList<TRefText>> ops;
    // Keyword operands are named by their keyword kind; other operands take the help's name, or
    // "type" when the help has none.
    if (row.Param1 != p1None)
      ops << QList<TRefText>{T("type"),
                             T(IsKeywordOperand(row.Param1) ? KeywordKindName(row.Param1)
                                                            : QLatin1String(h.TypeOperand ? h.TypeOperand : "type")),
                             T(TypeForm(row.Param1))};
    if (row.Param2 != p2None)
      ops << QList<TRefText>{T("motor/bank"), T(QLatin1String(h.MotorOperand ? h.MotorOperand : "motor")),
                             T("expression, 0 to 255")};
    // Label operands are written as a label name; every other value operand is written as a 32-bit
    // expression.
    if (row.Param3 != p3None)
      ops << QList<TRefText>{T("value"), T(QLatin1String(h.ValueOperand ? h.ValueOperand : "value")),
                             T(row.Param3 == p3Label ? QStringLiteral("label name")
                                                     : QStringLiteral("expression, 32 bits"))};
    // Instructions without operands get no operand table at all.
    if (!ops.isEmpty()) d.push_back(Table({"Operand", "Stands for", "Written as"}, ops));
    if (IsKeywordOperand(row.Param1)) {
      QList<QList<TRefText>> kw;
      const QStringList words = OperandKeywords(row.Param1);
      // A keyword's code is its position in the OperandKeywords list, so the first keyword is code
      // 0.
      for (int i = 0; i < words.size(); ++i)
        kw << QList<TRefText>{C(words[i]), T(QString::number(i)), T(KeywordDescription(row.Param1, i))};
      d.push_back(Table({"Keyword", "Code", "Meaning"}, kw));
    }
    d.push_back(Para(T(QStringLiteral("Taken by %1.").arg(ModulesTakingText(row)))));
  }
}

// Each pseudo-instruction gets the anchor "pseudo-" plus its lowercased name, then its syntax and
// its description.
void PseudoAndDirectives(TRefDocument &d) {
  d.push_back(Heading(2, "pseudo", "Pseudo-instructions and directives"));
  for (const TPseudoInstruction &p : PseudoInstructions()) {
    d.push_back(Heading(3, QStringLiteral("pseudo-") + QString::fromLatin1(p.Name).toLower(), QLatin1String(p.Name)));
    d.push_back(Para(C(QLatin1String(p.Syntax))));
    d.push_back(Para(T(QLatin1String(p.Description))));
  }
  // The first line of the description is the syntax and the second the explanation. value()
  // returns an empty string for a missing line instead of failing.
  const QStringList include = IncludeDirectiveDescription().split(QLatin1Char('\n'));
  d.push_back(Heading(3, "directive-include", "#INCLUDE"));
  d.push_back(Para(C(include.value(0))));
  d.push_back(Para(T(include.value(1))));
  d.push_back(Para(T("Labels are written as name: before an instruction or alone on a line; constants as "
                     "name = expression, usable in expressions on later lines. Labels and constants are "
                     "separate name spaces.")));
}

// Sections come in the order axis, global, bank 1, interrupts, ports, with anchors matching the
// contents list of the full reference.
void ParameterTables(TRefDocument &d) {
  d.push_back(Heading(2, "axis-parameters", "Axis parameters"));
  d.push_back(Para(T("The type operand of SAP, GAP, STAP, RSAP and AAP. A module type uses one of these tables and "
                     "has the numbers its row lists (see Module types). SAP and AAP take writable parameters, GAP "
                     "readable ones, STAP and RSAP those with an EEPROM copy.")));
  for (const TNamedTable &t : AxisTables()) {
    d.push_back(Heading(3, t.Anchor, t.Title));
    // UsedBy names the module types whose descriptor points at exactly this table.
    d.push_back(Para(T(QStringLiteral("Used by: %1.").arg(UsedBy(t.Rows.data(), true)))));
    d.push_back(ParameterTable(t.Rows, true));
  }
  d.push_back(Heading(2, "global-parameters", "Global parameters"));
  d.push_back(Para(T("The type operand of SGP, GGP, STGP, RSGP and AGP, by the bank in the motor/bank operand: bank "
                     "0 the module's settings (these tables), bank 1 the variables of a C program, bank 2 the user "
                     "variables (their number per module type: see Module types), bank 3 the interrupts' "
                     "settings.")));
  for (const TNamedTable &t : GlobalTables()) {
    d.push_back(Heading(3, t.Anchor, t.Title));
    d.push_back(Para(T(QStringLiteral("Used by: %1.").arg(UsedBy(t.Rows.data(), false)))));
    d.push_back(ParameterTable(t.Rows, true));
  }
  d.push_back(Heading(3, "global-bank1", "Bank 1: C program variables"));
  // Bank 1 variables are listed without Access and EEPROM columns.
  d.push_back(ParameterTable(TypeTableGP1, false));
  d.push_back(Heading(2, "interrupts", "Interrupts"));
  d.push_back(Para(T("The type operand of EI, DI and VECT, and the global parameters of bank 3. Which a module "
                     "type has: see Module types.")));
  d.push_back(ParameterTable(InterruptTable, false));
  d.push_back(Heading(2, "ports", "Inputs and outputs"));
  d.push_back(Para(T("The type operand of GIO (bank 0 digital inputs, 1 analogue inputs, 2 outputs) and SIO "
                     "(bank 2). The standard tables follow; module types with ports of their own list them "
                     "under Module types.")));
  for (const TNamedTable &t : PortTables()) {
    d.push_back(Heading(3, t.Anchor, t.Title));
    d.push_back(ParameterTable(t.Rows, false));
  }
}

// Builds one wide table row per catalogue row. With moduleLinks set, each name links to that
// type's page.
void ModuleTypes(TRefDocument &d, bool moduleLinks) {
  d.push_back(Heading(2, "module-types", "Module types"));
  d.push_back(Para(T("Each module type with its tables and the parameter numbers it has. A type the catalogue "
                     "does not know is treated as the last row.")));
  QList<QList<TRefText>> rows;
  for (const TModuleDecriptor *m : Modules()) {
    const TNamedTable *ap = TableOf(AxisTables(), m->APDesc);
    const TNamedTable *gp = TableOf(GlobalTables(), m->GPDesc);
    // The unknown-type row shows "other" instead of its number.
    const QString type = m->Number == UnknownModuleType ? QStringLiteral("other") : QString::number(m->Number);
    // The link is ModulePageScheme followed by the type number.
    const TRefText name = moduleLinks ? L(Str(m->Name), QLatin1String(ModulePageScheme) + QString::number(m->Number))
                                      : T(Str(m->Name));
    // With a known table: the linked table letter (for "Axis parameter table C", "C") followed by
    // ": numbers". Without one: just the numbers.
    const auto tableCell = [](const TNamedTable *t, const QString &numbers) {
      if (!t) return T(numbers);
      return L(t->Title.section(QLatin1Char(' '), -1), "#" + t->Anchor) + T(QStringLiteral(": ") + numbers);
    };
    // Banks 0, 1 and 2 select IO0, IO1 and IO2. A standard table is linked as "standard";
    // otherwise the module's own ports are spelled out from IOTable(bank).
    const auto ports = [&](int bank) {
      const TNamedTable *standard = TableOf(PortTables(), bank == 0 ? m->IO0 : bank == 1 ? m->IO1 : m->IO2);
      return standard ? L(QStringLiteral("standard"), "#" + standard->Anchor) : T(PortsText(m->IOTable(bank)));
    };
    // "-" when the module has no interrupts, otherwise the interrupt numbers as ranges.
    const QString irq = m->IrqSet->Empty() ? QStringLiteral("-") : Ranges(NumbersIn(*m->IrqSet));
    rows << QList<TRefText>{T(type),
                            name,
                            T(QString::number(m->Motors)),
                            tableCell(ap, Ranges(NumbersIn(m->AxisTable(), *m->APSet))),
                            tableCell(gp, Ranges(NumbersIn(m->GlobalTable(), *m->GPSet))),
                            T(QStringLiteral("%1 (%2 with EEPROM copy)").arg(m->UserVars).arg(m->UserVarsEEP)),
                            ports(0),
                            ports(1),
                            ports(2),
                            T(irq),
                            T(FeaturesText(*m))};
  }
  d.push_back(Table({"Type", "Name", "Motors", "Axis parameters", "Global parameters (bank 0)", "User variables",
                     "Inputs", "Analogue inputs", "Outputs", "Interrupts", "Offers"},
                    rows));
}

} // namespace

// The section order here fixes the order of the whole reference; the links in the contents list
// must match the anchors the section builders give their headings.
TRefDocument KaplReferenceDocument(bool moduleLinks) {
  TRefDocument d;
  d.push_back(Heading(1, "kapl-reference", "KAPL reference"));
  d.push_back(Para(T("The instructions of KAPL with their operands, and the parameters of each module type, "
                     "generated from the workbench's own tables (the same ones the assembler, the direct mode "
                     "and the virtual module read). Parameter tables give each parameter's name and access; "
                     "they carry no value ranges or units.")));
  d.push_back(List({L("Instructions", "#instructions"), L("Pseudo-instructions and directives", "#pseudo"),
                    L("Axis parameters", "#axis-parameters"), L("Global parameters", "#global-parameters"),
                    L("Interrupts", "#interrupts"), L("Inputs and outputs", "#ports"),
                    L("Module types", "#module-types")}));
  Instructions(d);
  PseudoAndDirectives(d);
  ParameterTables(d);
  ModuleTypes(d, moduleLinks);
  return d;
}

// One module type's page: only the parameters, ports and interrupts that the type has, taken from
// the type operand entries of the instructions named by opcode.
TRefDocument ModuleReferenceDocument(int moduleType) {
  const TModuleDecriptor &m = FindModule(moduleType);
  TRefDocument d;
  d.push_back(Heading(1, "module", ModuleTypeText(m)));
  d.push_back(Para(L("Back to the KAPL reference", "#module-types")));
  d.push_back(Para(T(QStringLiteral("Motors: %1. Offers: %2.").arg(m.Motors).arg(FeaturesText(m)))));
  // Skips the section entirely when no instruction has the opcode. It keeps only the entries
  // marked InModule, and writes "None." when none remain. The bank argument chooses which operand
  // entries are listed.
  const auto section = [&](const QString &title, uint8_t opcode, int bank, bool flags) {
    const TInstructionDescriptor *row = FindInstructionByOpcode(opcode);
    if (!row) return;
    QList<QList<TRefText>> rows;
    for (const TOperandEntry &e : TypeOperandEntries(*row, bank, m, false)) {
      if (!e.InModule) continue;
      QList<TRefText> cells{T(QString::number(e.Number)), T(e.Name)};
      if (flags) cells << T(AccessText(e.Flags)) << T(e.Eeprom ? QStringLiteral("yes") : QStringLiteral("-"));
      rows << cells;
    }
    // Headings on this page have no anchor, so nothing can link into them.
    d.push_back(Heading(2, {}, title));
    if (rows.isEmpty()) d.push_back(Para(T("None.")));
    else d.push_back(Table(flags ? QStringList{"Number", "Name", "Access", "EEPROM copy"} : QStringList{"Number", "Name"}, rows));
  };
  section(QStringLiteral("Axis parameters"), 6, 0, true);
  section(QStringLiteral("Global parameters (bank 0)"), 10, 0, true);
  d.push_back(Heading(2, {}, "User variables (bank 2)"));
  // The EEPROM-backed user variables are the first UserVarsEEP of them, counted from 0.
  d.push_back(Para(T(QStringLiteral("%1 user variables, %2 of them (from 0) with an EEPROM copy.").arg(m.UserVars).arg(m.UserVarsEEP))));
  section(QStringLiteral("Digital inputs (GIO bank 0)"), 15, 0, false);
  section(QStringLiteral("Analogue inputs (GIO bank 1)"), 15, 1, false);
  section(QStringLiteral("Outputs (SIO, GIO bank 2)"), 15, 2, false);
  section(QStringLiteral("Interrupts (VECT)"), 37, 0, false);
  return d;
}

// ---------------------------------------------------------------- writers

namespace {

// Backslash-escapes the characters that Markdown treats as markup and turns < and > into entities.
// Example: "a_b<c" becomes "a\_b&lt;c".
QString MarkdownEscaped(const QString &s) {
  QString r;
  r.reserve(s.size());
  for (QChar c : s) {
    switch (c.unicode()) {
    case '\\': case '|': case '*': case '_': case '[': case ']': case '`':
      r += QLatin1Char('\\');
      r += c;
      break;
    case '<': r += QStringLiteral("&lt;"); break;
    case '>': r += QStringLiteral("&gt;"); break;
    default: r += c;
    }
  }
  return r;
}

// A code span only escapes "|", so it cannot split a table cell. Being checked first, a code span
// never becomes a link. In a link, the text is escaped but the target is written as it is.
QString MarkdownText(const TRefText &t) {
  QString r;
  for (const TRefSpan &s : t) {
    if (s.Code) {
      QString code = s.Text;
      code.replace(QLatin1Char('|'), QStringLiteral("\\|"));
      r += QLatin1Char('`') + code + QLatin1Char('`');
    } else if (!s.Link.isEmpty()) {
      r += QLatin1Char('[') + MarkdownEscaped(s.Text) + QStringLiteral("](") + s.Link + QLatin1Char(')');
    } else {
      r += MarkdownEscaped(s.Text);
    }
  }
  return r;
}

// Escapes the text, then wraps it in code and then in a link, so a span that is both becomes
// <a><code>...</code></a>.
QString HtmlText(const TRefText &t) {
  QString r;
  for (const TRefSpan &s : t) {
    QString text = s.Text.toHtmlEscaped();
    if (s.Code) text = QStringLiteral("<code>") + text + QStringLiteral("</code>");
    if (!s.Link.isEmpty()) text = QStringLiteral("<a href=\"%1\">%2</a>").arg(s.Link.toHtmlEscaped(), text);
    r += text;
  }
  return r;
}

} // namespace

// Every heading, paragraph, list and table ends with a blank line, so blocks stay separate in the
// Markdown output.
QString ReferenceMarkdown(const TRefDocument &doc) {
  QString out;
  out += QStringLiteral("<!-- Generated from the workbench's tables by the kapl-reference target; edit the "
                        "sources (src/lang/instructionhelp.cpp, src/modules/), not this file. -->\n\n");
  for (const TRefBlock &b : doc) {
    switch (b.Kind) {
    case TRefBlock::rbHeading:
      // The empty anchor element placed before the heading gives the "#anchor" links a target.
      if (!b.Anchor.isEmpty()) out += QStringLiteral("<a id=\"%1\"></a>\n\n").arg(b.Anchor);
      out += QString(b.Level, QLatin1Char('#')) + QLatin1Char(' ') + MarkdownText(b.Text) + QStringLiteral("\n\n");
      break;
    case TRefBlock::rbParagraph:
      out += MarkdownText(b.Text) + QStringLiteral("\n\n");
      break;
    case TRefBlock::rbList:
      for (const TRefText &i : b.Items) out += QStringLiteral("- ") + MarkdownText(i) + QLatin1Char('\n');
      out += QLatin1Char('\n');
      break;
    case TRefBlock::rbTable: {
      // Header row followed by a "---|" separator for each column, which makes the block a
      // Markdown table.
      out += QStringLiteral("| ") + b.Header.join(QStringLiteral(" | ")) + QStringLiteral(" |\n|");
      for (int i = 0; i < b.Header.size(); ++i) out += QStringLiteral("---|");
      out += QLatin1Char('\n');
      for (const QList<TRefText> &row : b.Rows) {
        QStringList cells;
        for (const TRefText &c : row) cells << MarkdownText(c);
        out += QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
      }
      out += QLatin1Char('\n');
      break;
    }
    }
  }
  while (out.endsWith(QStringLiteral("\n\n"))) out.chop(1);
  // By this point the trimming loop above has cut the trailing blank lines down to one final
  // newline.
  return out;
}

QString ReferenceHtml(const TRefDocument &doc) {
  QString out = QStringLiteral("<html><body>\n");
  for (const TRefBlock &b : doc) {
    switch (b.Kind) {
    case TRefBlock::rbHeading:
      out += QStringLiteral("<h%1>").arg(b.Level);
      // The anchor is placed inside the heading as a named element, the target of the "#" links.
      if (!b.Anchor.isEmpty()) out += QStringLiteral("<a name=\"%1\"></a>").arg(b.Anchor);
      out += HtmlText(b.Text) + QStringLiteral("</h%1>\n").arg(b.Level);
      break;
    case TRefBlock::rbParagraph:
      out += QStringLiteral("<p>") + HtmlText(b.Text) + QStringLiteral("</p>\n");
      break;
    case TRefBlock::rbList:
      out += QStringLiteral("<ul>\n");
      for (const TRefText &i : b.Items) out += QStringLiteral("<li>") + HtmlText(i) + QStringLiteral("</li>\n");
      out += QStringLiteral("</ul>\n");
      break;
    case TRefBlock::rbTable: {
      out += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">\n<tr>");
      // Header cells are plain strings, escaped here; body cells go through HtmlText.
      for (const QString &h : b.Header) out += QStringLiteral("<th>") + h.toHtmlEscaped() + QStringLiteral("</th>");
      out += QStringLiteral("</tr>\n");
      for (const QList<TRefText> &row : b.Rows) {
        out += QStringLiteral("<tr>");
        for (const TRefText &c : row) out += QStringLiteral("<td>") + HtmlText(c) + QStringLiteral("</td>");
        out += QStringLiteral("</tr>\n");
      }
      out += QStringLiteral("</table>\n");
      break;
    }
    }
  }
  out += QStringLiteral("</body></html>\n");
  return out;
}
