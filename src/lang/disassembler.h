#pragma once
// The KAPL disassembler: turns the instruction words read back from a module into
// KAPL source text.  It works in three steps over a list of text lines whose line 0
// is the header written by the disassemble command and whose line k (k >= 1) is the
// instruction at address k - 1:
//   1. decoding: one line per word, jump targets written as labels "Lbl<address>";
//      a word that cannot be decoded is reported and, if the user chooses Ignore,
//      written as a CODEB statement of its seven bytes;
//   2. label definitions: every line whose address is a jump target gets its label;
//   3. blank lines: before every labelled line (except the first instruction line),
//      after every RSUB and RETI, and one at the end.
// Everything here is free of widgets; the progress window and the command-line tool
// show the progress, ask the Abort/Ignore question and place the text.

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "lang/instructionset.h"

// A word that cannot be decoded: the message and the word's address (its index in
// the list of words).
class EDisAsmError : public std::runtime_error {
public:
  EDisAsmError(const QString &message, uint32_t address);
  QString Message;
  uint32_t Address;
};

// The user's answer to a decoding error.
enum TDisAsmChoice : int {
  dcAbort,  // end the decoding; the lines so far stay, labels and blank lines still follow
  dcIgnore  // write the word as a CODEB statement and go on with the next address
};

// Asked once per decoding error with the full text of the error box (message,
// " at address ", address, and the Abort/Ignore explanation, lines separated by "\r").
using TDisAsmErrorHandler = std::function<TDisAsmChoice(const QString &messageBoxText)>;
// Told after every line that decoding writes, with the number of lines written so far
// (the window shows it as " Total instructions: %d").
using TDisAsmProgress = std::function<void(int instructionCount)>;

struct TDisassembly {
  // The editor's text lines.  Line 0 is the header line given to Disassemble, unless
  // that was empty (then there is no header line and the listing starts at index 0).
  QStringList Lines;
  // Label names referenced by jump operands, in order of occurrence, duplicates kept.
  QStringList Labels;
  // Words that failed to decode (each asked about, whether the answer was Abort or Ignore).
  int Errors = 0;
  // Lines written by decoding: decoded instructions, CODE and CODEB lines.
  int InstructionCount = 0;
  // True when the user chose Abort: the listing stops before the failing word.
  bool Aborted = false;
  // The final status text: "%d error(s)." when there were errors, else " Successful!".
  QString StatusText;
};

// Runs the three steps over the words (bytes 0..6 of each are used, byte 7 is ignored).
// Decoding stops at the first word whose opcode is 0, at the end of the list, or when
// onError answers dcAbort.  Without an onError handler every faulty word is written
// as a CODEB statement (as if Ignore were chosen), so no word is ever dropped silently;
// Errors still counts them.  onProgress is optional.
TDisassembly Disassemble(std::span<const TInstructionWord> words, const QString &headerLine,
                         const TDisAsmErrorHandler &onError = {},
                         const TDisAsmProgress &onProgress = {});

// The single steps, for callers that hold the lines themselves (the editor window).

// Decodes one word with a non-zero opcode into its line (ten blanks, mnemonic, blank,
// operands; CODE for an opcode without a row).  A label operand's name is appended to
// labels.  Throws EDisAsmError for a type byte that its operand kind does not allow.
QString DisassembleWord(const TInstructionWord &word, uint32_t address, QStringList &labels);
// The line that replaces an undecodable word: ten blanks and
// "CODEB $04, $03, ..." with bytes 0..6 in upper-case hexadecimal.
QString CodebStatement(const TInstructionWord &word);
// The text of the Abort/Ignore error box for a decoding error.
QString DisAsmErrorBoxText(const EDisAsmError &error);
// "%d error(s)." for errors != 0, else " Successful!".
QString DisassemblyStatusText(int errors);
// Step 2: line k (k >= 1) gets the definition of label "Lbl<k-1>" when labels holds it.
void InsertLabelDefinitions(QStringList &lines, const QStringList &labels);
// Step 3: blank lines before labelled lines (from line 2 on), after RSUB and RETI
// lines, and one at the end.  Line 0 is the header and is never looked at.
void InsertBlankLines(QStringList &lines);

// "//KAPL disassembly at " and the time in the form m-d-yyyy h:nn:ss
// (for example "//KAPL disassembly at 3-7-2026 9:05:01").  The time separator is
// always ':' so that the header reads the same on every machine.
QString DisassemblyHeaderLine(const QDateTime &when);
