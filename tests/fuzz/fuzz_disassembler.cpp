// libFuzzer target for the disassembler over arbitrary instruction words (what a
// module's memory or a binary file may hold).
//
// Input: the words, 8 bytes each (a trailing partial word is dropped).  Disassembling
// must end normally whatever the words.  When every word up to the first opcode 0 can
// be written back completely (no non-zero byte in a field its instruction does not
// have) and every jump target is one of the words, assembling the disassembly must give the
// same bytes 0..6 of every word; byte 7 (the checksum) is not read back.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lang/assembler.h"
#include "lang/disassembler.h"

namespace {

void Check(bool condition, const char *what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

// Whether the disassembler's line for this word carries all of its bytes 0..6.
bool Representable(const TInstructionWord &w) {
  const TInstructionDescriptor *row = FindInstructionByOpcode(w[0]);
  if (!row) return true; // written as CODE with every byte
  if (row->Param1 == p1None && w[1] != 0) return false;
  if (row->Param2 == p2None && w[2] != 0) return false;
  if (row->Param3 == p3None && (w[3] | w[4] | w[5] | w[6]) != 0) return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<TInstructionWord> words(size / 8);
  for (size_t i = 0; i < words.size(); ++i)
    for (size_t b = 0; b < 8; ++b) words[i][b] = data[i * 8 + b];
  int asked = 0;
  const TDisassembly d = Disassemble(words, QStringLiteral("// header"), [&asked](const QString &text) {
    Check(!text.isEmpty(), "empty error text");
    ++asked;
    return dcIgnore;
  });
  Check(asked == d.Errors, "every error asked once");
  Check(!d.Aborted, "aborted without an abort");

  size_t decoded = 0;
  while (decoded < words.size() && words[decoded][0] != 0) ++decoded;
  Check(d.InstructionCount == int(decoded), "one line per word up to opcode 0");
  for (size_t i = 0; i < decoded; ++i)
    if (!Representable(words[i])) return 0;
  // A jump past the last word (or to an address beyond 2^31, written as a negative
  // number) refers to a label the text does not define, as intended.
  for (const QString &label : d.Labels) {
    bool ok = false;
    const qlonglong target = label.mid(3).toLongLong(&ok);
    if (!ok || target < 0 || target >= qlonglong(decoded)) return 0;
  }
  if (decoded == 0) return 0;

  TAssemblerOptions options;
  options.AppendStop = false;
  TTextListIncludeSource none;
  TAssembler again(options, &none);
  try {
    again.Run(d.Lines, 0);
  } catch (const EAsmError &e) {
    std::fprintf(stderr, "%s in line %d\n", qPrintable(e.Message), e.LineNumber + 1);
    Check(false, "the disassembly does not assemble");
  }
  Check(again.AssembledProgram.size() == decoded, "as many words as decoded");
  for (size_t i = 0; i < decoded; ++i)
    for (size_t b = 0; b < 7; ++b)
      Check(again.AssembledProgram[i].Code[b] == words[i][b], "a byte differs after the round trip");
  return 0;
}
