#pragma once
// The two-pass KAPL assembler, without any window.
//
// Pass 1 reads the main file line by line, follows #INCLUDE directives, defines
// labels and constants and encodes every instruction line at once (so a constant
// must be defined on an earlier line than its first use).  Pass 2 fills in label
// addresses and checksums (so labels may be used before their definition).
// FinishAssembly then rejects an empty program and appends a final STOP.  The first
// error ends the run: there is no error count and no recovery.
//
// A run is one TAssembler object.  The assembler window (and kapl-asm) creates it,
// hands it the options, the source of include files and a progress observer, calls
// Run() and reads AssembledProgram afterwards.  Asking for output file names and
// writing the files is the caller's part (asmfiles.h).
//
// How the assembler window drives a run (all texts are in AsmStatus below):
//
//   struct TWindowProgress : TAssemblerProgress {           // shows the figures
//     void PassStarted(int pass) override;     // StaticMessage = AsmStatus::Pass(pass)
//     void ActualLine(int line, int) override; // StaticActLine = AsmStatus::ActualLine(line),
//                                              // then process pending events
//     void TotalInstructions(int n) override;  // StaticTotalInstr = AsmStatus::TotalInstructions(n)
//     void TotalLines(int n) override;         // StaticActLine = AsmStatus::TotalLines(n)
//   };
//   TEditorIncludes includes(...);     // a TIncludeSource whose FindOpenText looks
//                                      // through the editor tabs (TabMatches) and
//                                      // hands a tab's text as it is (FromText)
//   TAssemblerOptions options{SplitIncludePath(settings.AsmIncludePath),
//                             QCoreApplication::applicationDirPath(), settings.AsmAppendStop};
//   TAssembler assembler(options, &includes, &progress);
//   assembler.ClearBatchFlags = [&] { /* clear AutoDownload, AutoCloseAsm, ... */ };
//   try {
//     assembler.Run(TSourceText::FromText(editorText), ActualFileIndex); // main file: empty name
//     WriteAssemblyOutput(assembler, names, flags, dialogs, messages, statusFn, now);
//     StaticMessage = AsmStatus::Successful;
//   } catch (const EAsmError &e) {
//     StaticMessage = AsmStatus::ErrorLine(e);         // " Syntax error in line 12."
//     Throwback(e.FileIndex, e.FileName, e.LineNumber);
//   } catch (const EAsmFault &e) {
//     messages.ReportFailure(e.Message);               // the general error report
//   }
//   // AssembledProgram, AsmSuccess, LabelList are then read from `assembler`.
//
// Include files come through TIncludeSource: open editor texts first (in tab order,
// unsaved edits included), then the disk.  Files read from disk are decoded as UTF-8
// when their bytes are valid UTF-8, else as Latin-1 (the 8-bit text of older
// editors); a leading byte-order mark is dropped.
//
// A file that includes itself, directly or through other files, ends the run with
// "Recursive include of file NAME" at the directive that closes the cycle (the same
// file included several times one after the other is fine).  Includes nest at most
// MaxIncludeDepth levels deep: a deeper directive ends the run with "Include file NAME
// nested too deeply" instead of exhausting the stack (real programs nest a few
// levels).  The expression
// evaluator likewise ends pathological nesting (more than a thousand levels) with
// "Numerical expression too complex" instead of exhausting the stack.

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "lang/evaluator.h"
#include "lang/instructionset.h"
#include "lang/sourcetext.h"
#include "lang/symbols.h"

// The error that ends a run: message and source location (0-based line in its file,
// editor tab or -1 for a file from disk, file name, empty for the main file of the
// workbench).
class EAsmError : public std::runtime_error {
public:
  EAsmError(const QString &message, int lineNumber, int fileIndex, const QString &fileName)
      : std::runtime_error(message.toStdString()), Message(message), LineNumber(lineNumber),
        FileIndex(fileIndex), FileName(fileName) {}
  QString Message;
  int LineNumber;
  int FileIndex;
  QString FileName;
};

// The texts of the assembler window.
namespace AsmStatus {
inline QString Pass(int pass) { return QStringLiteral(" Assembling (Pass %1)").arg(pass); }
inline QString ActualLine(int line) { return QStringLiteral(" Actual line: %1").arg(line); }
inline QString TotalInstructions(int n) { return QStringLiteral(" Total instructions: %1").arg(n); }
inline QString TotalLines(int n) { return QStringLiteral(" Total lines: %1").arg(n); }
inline const char *const Successful = " Successful!";
// A blank, the message, " in line %d." with the 1-based line.
inline QString ErrorLine(const QString &message, int lineNumber) {
  return QStringLiteral(" %1 in line %2.").arg(message, QString::number(lineNumber + 1));
}
inline QString ErrorLine(const EAsmError &e) { return ErrorLine(e.Message, e.LineNumber); }
} // namespace AsmStatus

// Messages of the assembler and the encoder.
namespace AsmMsg {
inline const char *const EmptyFile = "Empty file";
inline const char *const SyntaxError = "Syntax error";
inline const char *const IllegalDirective = "Illegal assembler directive";
inline const char *const IncludeNotFound = "Include file not found";
inline const char *const EmptyInclude = "Empty include file";
inline const char *const LabelDefined = "Label already defined";
inline const char *const IllegalConstantName = "Illegal constant name";
inline const char *const ConstantRedefined = "Constant redefined";
inline const char *const IllegalConstant = "Illegal constant";
inline const char *const UnknownInstruction = "Unknown instruction";
inline const char *const MissingParameter = "Missing parameter";
inline const char *const OutOfRange = "Parameter out of range";
inline const char *const AbsRel = "Parameter must be ABS, REL or COORD";
inline const char *const StartStop = "Parameter must be START or STOP";
inline const char *const StartStopStatus = "Parameter must be START, STOP or STATUS";
inline const char *const WaitEvent = "Invalid WAIT event";
inline const char *const JcCondition = "Invalid JC condition";
inline const char *const CalcOperation = "Invalid CALC operation";
inline const char *const CalcxOperation = "Invalid CALCX operation";
inline const char *const CleCode = "Invalid CLE error code";
inline const char *const LabelName = "Invalid label name";
inline const char *const TooMany = "Too many parameters";
inline const char *const NotANumber = "Parameter is not a number";
inline const char *const LabelMissing = "Label does not exist";
inline const char *const NoInstructions = "File does not contain any instructions";
// A file that includes itself, directly or through other files; %1 is the name as
// written in the directive.  Without this check the run would recurse until the
// stack overflows.
inline const char *const RecursiveInclude = "Recursive include of file %1";
// An include below MaxIncludeDepth levels of includes; %1 is the name as written.
inline const char *const IncludeTooDeep = "Include file %1 nested too deeply";
} // namespace AsmMsg

// An editor text offered for an include directive.
struct TOpenText {
  TSourceText Text;   // the current text, unsaved edits included
  QString FileName;   // the tab's file name without directory
  int FileIndex = -1; // the tab's index
};

// Where include files come from: first the open editor texts, then the disk.  The
// default implementation knows no editor texts and reads files from disk; the
// editor overrides FindOpenText.  Tests override the others too.
class TIncludeSource {
public:
  virtual ~TIncludeSource() = default;
  // The first open editor text (in tab order) whose upper-cased file name, or
  // upper-cased file name without directory, equals name (already upper case).
  virtual std::optional<TOpenText> FindOpenText(const QString &name);
  // The existing file that path names, its components matched without regard to
  // case ("FOO.KPL" finds foo.kpl); empty when there is none.
  virtual QString FindFile(const QString &path);
  // The text of a file that FindFile returned, as the assembler reads it (its bytes,
  // decoded as sourcetext.h says); EAsmFault when it cannot be read, is not a regular
  // file or is larger than MaxSourceFileBytes.
  virtual TSourceText ReadText(const QString &path);
  // The same file's lines (ReadText(path).Lines()).
  virtual QStringList ReadFile(const QString &path);
  // Called by TAssembler::Run before pass 1: forgets the folder listings of the
  // previous run.
  void BeginRun();

  // True when an editor tab with this file name matches an include name (the rule
  // of FindOpenText, for implementations).
  static bool TabMatches(const QString &tabFileName, const QString &upperName);

protected:
  // The names in a folder (FindFile lists each folder at most once per run).
  virtual QStringList ListFolder(const QString &folder);

private:
  // The entry of folder whose name equals name without regard to case, else empty.
  QString FolderEntryNamed(const QString &folder, const QString &name);
  QHash<QString, QHash<QString, QString>> FolderCache; // folder -> upper-case name -> name
};

// A list of editor texts in tab order (file name and lines); the tab index is the
// position in the list.  Disk access as in TIncludeSource.  The editor can fill it
// with every tab's KAPLFileName and current lines before a run (a tab without a
// file name never matches).
class TTextListIncludeSource : public TIncludeSource {
public:
  struct Text {
    QString FileName;
    QStringList Lines;
  };
  std::vector<Text> Texts;
  std::optional<TOpenText> FindOpenText(const QString &name) override;
};

// The deepest nesting of include files (the main file is level 0).
inline constexpr int MaxIncludeDepth = 200;

// Observer of a run: the window shows these figures and processes pending events
// in ActualLine so that it stays responsive.
class TAssemblerProgress {
public:
  virtual ~TAssemblerProgress() = default;
  virtual void PassStarted(int pass) {}        // 1 or 2
  virtual void ActualLine(int line, int pass) {} // 1-based line being read / resolved
  virtual void TotalInstructions(int count) {} // after every non-empty line of pass 1
  virtual void TotalLines(int count) {}        // once, before the final checks
};

// Settings the assembler reads.
struct TAssemblerOptions {
  // Folders searched for an include name without a directory part, after the name
  // itself (relative to the working directory): AsmIncludePath split at ';'.
  QStringList IncludePath;
  // The folder of the program itself, searched last.
  QString ProgramDir;
  // AsmAppendStop: append a STOP when the program does not end with one.
  bool AppendStop = true;
  // Make AssembledProgram, a record per instruction with its source line and file (the
  // debugger's and the download's view of the program).  Without it the program is
  // only the words (kapl-asm, which writes the files and nothing else).
  bool InstructionRecords = true;
  // Try an include name without a directory part relative to the working directory
  // before the folders above (the workbench does; kapl-asm searches only folders).
  bool SearchWorkingDirFirst = true;
  // The working directory that relative include names start from: a name without a
  // directory part (when SearchWorkingDirFirst), a relative name with one, and a ".."
  // name below a file that has no folder of its own (the main file, a tab).  Empty:
  // the process's working directory.  The workbench gives the folder of the file it
  // assembles, so that includes beside a program are found wherever the workbench
  // was started (on desktops where the open dialog does not move the process's
  // working directory to the opened file's folder).
  QString WorkingDir;
};

// Splits a ';'-separated folder list (AsmIncludePath); empty entries are dropped.
QStringList SplitIncludePath(const QString &path);

// Splits a text into lines the way a text file is read: CR LF, LF and a lone CR end
// a line; a final line ending does not start another line; an empty text has none.
QStringList SplitSourceLines(const QString &text);

// The paths an include name is looked for on disk, in order: a name without a
// directory part beside the program (when options.SearchWorkingDirFirst), then in
// each folder of the include path and in the program's folder; a name beginning with
// ".." below the folder of includingFile (the file that holds the directive, empty
// for the main file and for a tab); any other name as it stands.  Relative paths
// start from options.WorkingDir.  The assembler takes the first that exists.
QStringList IncludeCandidates(const QString &name, const QString &includingFile, const TAssemblerOptions &options);

// Blanks and control characters (code <= 32) removed at both ends.
QString TrimControl(QStringView s);

// A name: first character A..Z or _, further characters 0..9, A..Z or _.
bool IsValidName(QStringView s);

class TAssembler {
public:
  explicit TAssembler(const TAssemblerOptions &options = {}, TIncludeSource *includes = nullptr,
                      TAssemblerProgress *progress = nullptr);

  // Called when a run ends with EAsmError or EAsmFault: clears the batch flags
  // (AutoDownload, AutoCloseAsm, AutoCloseDownload, AutoCloseIDE, AutoBinaryFile,
  // AutoSymbolFile) so that a command-line run stops and leaves the error on screen.
  std::function<void()> ClearBatchFlags;

  // The whole run over the main file: pass 1, pass 2, FinishAssembly, then the
  // records of AssembledProgram (when the options ask for them; also when the run
  // fails, with what was assembled up to then).  fileIndex is the editor tab of the
  // main file (-1 for a file from disk), fileName its name (the workbench passes an
  // empty name).  Throws EAsmError or EAsmFault after calling ClearBatchFlags;
  // AsmSuccess is true only when the run succeeded.
  void Run(const TSourceText &source, int fileIndex, const QString &fileName = {});

  // The single steps, used by Run.
  // Pass 1 over the lines of the current file ("Reading a file"), recursing into
  // includes.
  void ReadSource(const TSourceText &source);
  // Encodes one instruction line (the text after any label, upper case, trimmed)
  // and appends it to the program.
  void AssembleInstruction(QStringView line, int lineIndex);
  // Pass 2: label addresses and checksums.
  void ResolveLabels();
  // Empty-program check and the final STOP; sets AsmSuccess.
  void FinishAssembly();
  // Fills AssembledProgram from the words and where they come from.
  void MakeInstructionRecords();

  // Evaluates an operand: blanks removed, evaluated, truncated toward zero to 64
  // bits (EAsmFault outside that range).  Throws EConvertError / EParseError, which
  // AssembleInstruction turns into "Parameter is not a number" / EAsmError.
  int64_t EvaluateOperand(QStringView text);

  int ProgramLength() const { return int(Words.size()); }
  int InstructionCount() const { return int(Words.size()); }

  // The program's words in address order, checksums included once pass 2 is done:
  // the bytes of the binary file as they are.
  const std::vector<TInstructionWord> &ProgramWords() const { return Words; }

  // State of the run.
  std::vector<TInstruction> AssembledProgram; // see TAssemblerOptions::InstructionRecords
  TSymbolList LabelList;
  TSymbolList ConstList;
  int TotalLines = 0;
  bool AsmSuccess = false;
  int ActualFileIndex = -1;
  QString ActualFileName;
  bool NewFileStarted = true;
  // One entry per include level: the including file's name and index, saved while
  // the include is read (OldFileName / OldFileIndex), and the identity of every file
  // being read, outermost first, for the check against recursive includes.
  struct TIncludeLevel {
    QString OldFileName;
    int OldFileIndex = -1;
  };
  std::vector<TIncludeLevel> IncludeStack;
  QStringList OpenFiles;

  const TAssemblerOptions &Options() const { return Opts; }

  // An EAsmError at the current file and the given line.
  [[noreturn]] void Fail(const QString &message, int lineIndex) const;
  [[noreturn]] void Fail(const char *message, int lineIndex) const { Fail(QString::fromLatin1(message), lineIndex); }

private:
  // Instructions from one file one after the other, from the first instruction after
  // the file was entered (or returned to from an include) on.
  struct TStretch {
    int32_t FirstWord;
    QString FileName;
    int32_t FileIndex;
  };
  // The label of a jump operand, resolved in pass 2: the instruction, and the name's
  // place in LabelNames (where all these names are kept one after the other).
  struct TLabelUse {
    int32_t Word;
    int32_t NameStart;
    int32_t NameLength;
  };

  void ReadLine(QStringView line, int lineIndex);
  void Include(QStringView line, int lineIndex);
  void DefineConstant(QStringView line, int lineIndex);
  QString ResolveDiskInclude(const QString &name, int lineIndex);
  QString FileKey(int fileIndex, const QString &path) const;
  QStringView LabelName(const TLabelUse &use) const { return QStringView(LabelNames).sliced(use.NameStart, use.NameLength); }

  // The program as pass 1 leaves it: the words, each word's 0-based line in its file,
  // and the stretches of words from one file (labels and file names are kept once,
  // apart from the words).
  std::vector<TInstructionWord> Words;
  std::vector<int32_t> LineNumbers;
  std::vector<TStretch> Stretches;
  bool StopAppended = false; // the last word is the STOP that FinishAssembly added
  std::vector<TLabelUse> LabelUses;
  QString LabelNames;

  TAssemblerOptions Opts;
  TIncludeSource DefaultIncludes;
  TIncludeSource *Includes;
  TAssemblerProgress DefaultProgress;
  TAssemblerProgress *Progress;
  TExpressionEvaluator Evaluator;
};
