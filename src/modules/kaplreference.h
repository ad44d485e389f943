#pragma once
// The KAPL reference: instructions with their operands and descriptions, the
// keywords, the pseudo-instructions and directive, the axis, global and I/O parameter
// tables and the module types with the parameters each has, generated from the
// instruction table, the help texts of lang/instructionhelp.h, the parameter tables
// and the module catalogue.
//
// One generator builds a document of headings, paragraphs, lists and tables; it is
// written out as Markdown (docs/kapl-reference.md, checked against the tables by a
// test) and as HTML (the workbench's Help / "KAPL reference" page).  The page has one
// page more per module type, with that type's parameters listed one by one.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// A piece of text, perhaps a link (to "#anchor", or to a module type's page
// "module:<type>") or code.
struct TRefSpan {
  QString Text;
  QString Link;
  bool Code = false;
};
using TRefText = QList<TRefSpan>;

struct TRefBlock {
  enum TKind : uint8_t { rbHeading, rbParagraph, rbList, rbTable };
  TKind Kind = rbParagraph;
  int Level = 1;       // headings: 1..3
  QString Anchor;      // headings: the name links point to
  TRefText Text;       // headings and paragraphs
  QList<TRefText> Items;              // lists
  QStringList Header;                 // tables
  QList<QList<TRefText>> Rows;        // tables
};
using TRefDocument = std::vector<TRefBlock>;

// The whole reference.  With moduleLinks, each module type links to its own page
// (the workbench's page; the Markdown file has none).
TRefDocument KaplReferenceDocument(bool moduleLinks);
// One module type's page: its axis and global parameters, user variables, ports and
// interrupts, one by one.
TRefDocument ModuleReferenceDocument(int moduleType);

QString ReferenceMarkdown(const TRefDocument &doc);
QString ReferenceHtml(const TRefDocument &doc);

// The link prefix of a module type's page.
inline constexpr const char *ModulePageScheme = "module:";
