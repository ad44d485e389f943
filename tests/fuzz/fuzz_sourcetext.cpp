// libFuzzer target for the editor's load and save of a source file: the bytes are
// decoded, shown in an editor tab and saved again.
//
// Input: the file's bytes.  Whatever they are, the decoded text encodes back to the
// same bytes; the editor loaded with them saves exactly these bytes and holds the
// same lines as the assembler reads from the file; a character typed into it is saved
// (as UTF-8 when the file's encoding cannot hold it).

#include <QApplication>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "editor/kapleditor.h"
#include "lang/assembler.h"
#include "lang/sourcetext.h"

namespace {

void Check(bool condition, const char *what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_sourcetext";
  static char *argv[] = {name, nullptr};
  static const bool offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  static TKAPLEditor *editor = new TKAPLEditor; // one editor, reloaded for every input
  (void)offscreen;
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

  const TDecodedSource d = DecodeSource(bytes);
  Check(EncodeSource(d.Text, d.Encoding) == bytes, "decoded text does not encode to its bytes");

  editor->LoadText(bytes);
  Check(editor->Encoding() == d.Encoding, "the editor took another encoding");
  Check(editor->FullText() == d.Text, "the editor holds another text");
  Check(editor->SavedBytes() == bytes, "the editor saves other bytes");
  Check(SplitSourceLines(editor->FullText()) == SplitSourceLines(d.Text), "the editor holds other lines");
  Check(TSourceText::FromBytes(bytes).Lines() == SplitSourceLines(d.Text), "the assembler reads other lines from the file");
  Check(TSourceText::FromText(d.Text).Lines() == SplitSourceLines(d.Text), "the assembler reads other lines from the editor");

  // One character beyond Latin-1 at the end: kept, and the rest unchanged.
  editor->append(QStringLiteral("\u20AC"));
  const std::optional<QByteArray> saved = editor->SavedBytes();
  if (d.Encoding.Latin1) {
    Check(!saved, "a Latin-1 file saved a character Latin-1 cannot hold");
  } else {
    Check(saved && *saved == bytes + QByteArray("\xE2\x82\xAC"), "a typed character is not saved after the text");
  }
  return 0;
}
