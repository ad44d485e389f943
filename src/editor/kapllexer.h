#pragma once
// Syntax colouring of KAPL source in the editor tabs.
//
// Comments: "//" to the end of the line and "/* ... */" (also over several lines) are
// italic navy.  A line whose first non-blank character is "#" is a directive, drawn in
// maroon up to a comment.  Keywords are bold: the mnemonics of the instruction table and
// the symbolic operands (HighlighterKeywords()).  Keywords match without regard to case,
// because the assembler upper-cases every line before it reads it: "mvp abs, 0, 100"
// assembles, so it is coloured as well.  Only the editor knows block comments; the
// assembler rejects them, the colouring merely shows where they are.

#include <Qsci/qscilexercustom.h>

#include <QSet>

class TKAPLLexer : public QsciLexerCustom {
  Q_OBJECT
public:
  enum TStyle { stDefault = 0, stComment = 1, stDirective = 2, stKeyword = 3 };

  explicit TKAPLLexer(QObject *parent = nullptr);

  const char *language() const override { return "KAPL"; }
  QString description(int style) const override;
  QColor defaultColor(int style) const override;
  QFont defaultFont(int style) const override;
  QColor defaultPaper(int style) const override;
  void styleText(int start, int end) override;

  bool IsKeyword(const QByteArray &upperWord) const { return Keywords.contains(upperWord); }

private:
  QSet<QByteArray> Keywords; // upper case
  QFont BaseFont;
};
