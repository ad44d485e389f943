// libFuzzer target for the parsers of outside input in the language library: the
// expression evaluator and the assembler over source text with includes.
//
// Input layout: the first byte picks the mode, the rest is text (Latin-1).
//   mode even: an expression, evaluated against a few constants;
//   mode odd:  a source text; "\x01" separates it into the main file and up to two
//              open texts named A.KPL and B.KPL that #INCLUDE can reach (the disk is
//              never touched).
// Whatever the input, a run must end normally or with EParseError / EConvertError /
// EAsmError / EAsmFault.  A successful assembly must hold consistent words (the
// checksum in byte 7), and disassembling its binary and assembling the text again
// must give the same binary whenever that second assembly succeeds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <span>

#include "lang/asmfiles.h"
#include "lang/assembler.h"
#include "lang/disassembler.h"

namespace {

// Ends a run that expands includes without end (a text that includes another one
// many times over, nested): legal input, but no part of what is being checked.
struct TTooManyIncludes {};

class TFuzzIncludes : public TTextListIncludeSource {
public:
  int Lookups = 0;
  std::optional<TOpenText> FindOpenText(const QString &name) override {
    if (++Lookups > 200) throw TTooManyIncludes{};
    return TTextListIncludeSource::FindOpenText(name);
  }
  QString FindFile(const QString &) override { return {}; }
  QStringList ReadFile(const QString &) override { std::abort(); }
  TSourceText ReadText(const QString &) override { std::abort(); }
};

void Check(bool condition, const char *what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

void FuzzExpression(const QString &text) {
  TSymbolList constants;
  constants.Add(QStringLiteral("X"), TSymbol{0, 2.5L});
  constants.Add(QStringLiteral("BIG"), TSymbol{0, 1e4000L});
  constants.Add(QStringLiteral("TINY"), TSymbol{0, 1e-4000L});
  TExpressionEvaluator e(&constants);
  try {
    const long double v = e.Evaluate(text);
    Check(std::isfinite(v), "evaluator returned a non-finite value");
    (void)TExpressionEvaluator::TruncToInt64(v);
  } catch (const EParseError &) {
  } catch (const EConvertError &) {
  } catch (const EAsmFault &) {
  }
}

void RoundTrip(const std::vector<TInstruction> &program) {
  // Only words that the disassembler can write back completely: it stops at opcode
  // 0, and it writes no operand for a field the instruction does not have, so a
  // non-zero byte there (possible through CODE and CODEB) is not reproduced.
  std::vector<TInstructionWord> words;
  for (const TInstruction &i : program) {
    const TInstructionWord &w = i.Code;
    if (w[0] == 0) return;
    if (const TInstructionDescriptor *row = FindInstructionByOpcode(w[0])) {
      if (row->Param1 == p1None && w[1] != 0) return;
      if (row->Param2 == p2None && w[2] != 0) return;
      if (row->Param3 == p3None && (w[3] | w[4] | w[5] | w[6]) != 0) return;
    }
    words.push_back(w);
  }
  const TDisassembly d = Disassemble(words, QString(), [](const QString &) { return dcIgnore; });
  TAssemblerOptions options;
  options.AppendStop = false;
  TFuzzIncludes none;
  TAssembler again(options, &none);
  try {
    again.Run(d.Lines, 0);
  } catch (const EAsmError &) {
    return; // e.g. a jump to the address after the last instruction
  }
  Check(BinaryFileBytes(again.AssembledProgram) == BinaryFileBytes(program),
        "disassembly does not assemble to the same binary");
}

void FuzzSource(const QString &text) {
  const QStringList parts = text.split(QChar(1));
  TFuzzIncludes includes;
  includes.Texts.push_back({QStringLiteral("MAIN.KPL"), {}});
  if (parts.size() > 1) includes.Texts.push_back({QStringLiteral("/t/A.KPL"), SplitSourceLines(parts[1])});
  if (parts.size() > 2) includes.Texts.push_back({QStringLiteral("B.kpl"), SplitSourceLines(parts[2])});
  TAssemblerOptions options;
  options.AppendStop = text.size() % 2 == 0;
  TAssembler a(options, &includes);
  try {
    a.Run(SplitSourceLines(parts[0]), 0);
  } catch (const EAsmError &e) {
    Check(!a.AsmSuccess, "error after success");
    Check(e.LineNumber >= 0, "negative error line");
    return;
  } catch (const EAsmFault &) {
    return;
  } catch (const TTooManyIncludes &) {
    return;
  }
  Check(a.AsmSuccess && !a.AssembledProgram.empty(), "success without a program");
  for (const TInstruction &i : a.AssembledProgram) {
    Check(i.Code[7] == InstructionChecksum(i.Code), "bad checksum");
    Check(i.LabelName.isEmpty() || a.LabelList.Contains(i.LabelName), "unresolved label");
  }
  RoundTrip(a.AssembledProgram);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
  if (data[0] % 2 == 0)
    FuzzExpression(text);
  else
    FuzzSource(text);
  return 0;
}
