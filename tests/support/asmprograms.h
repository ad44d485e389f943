#pragma once
// Programs generated for the assembler's benchmark and for the tests that compare its
// output files with fixed hashes: the same bytes on every run and every machine.
//
// Benchmark(lines, kapl): the benchmark's program, in KAPL or, line for line, in the
// x86 syntax of GNU as (a label every tenth line, an expression of named constants in
// every instruction that takes a value, jumps back to the labels, a comment and a
// blank line in every ten).
//
// Mixed(lines): a main file and three include files that use every instruction and
// every kind of operand (keywords and their digits, byte and value expressions with
// every operator and function, labels before and after their definition, CODE and
// CODEB), in upper and lower case, with comments, blanks and tabs around the text; the
// main file (of `lines` lines) has LF, CR LF and lone CR line ends and UTF-8 comments;
// one include file is Latin-1 with CR LF ends (and includes a file by a name that is
// not ASCII), one UTF-8 with a byte-order mark and lone CR ends.

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace AsmPrograms {

inline void BenchmarkLine(QByteArray &out, int n, bool kapl) {
  const QByteArray label = "L" + QByteArray::number(n - n % 10);
  const QByteArray a = QByteArray::number(n % 977), b = QByteArray::number(n % 101), c = QByteArray::number(n % 3);
  switch (n % 10) {
  case 0:
    out += kapl ? label + ":  SAP 4, 0, SPEED*2+" + a + "\n" : label + ":  movl $SPEED*2+" + a + ", %eax\n";
    break;
  case 1:
    out += kapl ? "        MVP ABS, 0, (POS1+" + b + ")*STEPS   // move\n"
                : "        movl $(POS1+" + b + ")*STEPS, %ebx   # move\n";
    break;
  case 2: out += kapl ? "        WAIT TICKS, 0, SPEED/10\n" : "        addl $SPEED/10, %ecx\n"; break;
  case 3: out += kapl ? "        CALC ADD, 10-2-3\n" : "        addl $10-2-3, %eax\n"; break;
  case 4: out += kapl ? "        JC EQ, " + label + "\n" : "        je " + label + "\n"; break;
  case 5: out += "\n"; break;
  case 6: out += kapl ? "        GAP 1+" + c + ", 0\n" : "        subl $1+" + c + ", %edx\n"; break;
  case 7: out += kapl ? "        // a comment line\n" : "        # a comment line\n"; break;
  case 8: out += kapl ? "        SIO 1, 2, SPEED/3\n" : "        imull $SPEED/3, %esi, %esi\n"; break;
  default: out += kapl ? "        JA " + label + "\n" : "        jmp " + label + "\n"; break;
  }
}

// The benchmark's program of `lines` lines (the constants' lines and the last line
// count).
inline QByteArray Benchmark(int lines, bool kapl) {
  QByteArray out = kapl ? "SPEED = 1000\nPOS1 = 51200\nSTEPS = 16\n"
                        : "        .set SPEED, 1000\n        .set POS1, 51200\n        .set STEPS, 16\n";
  for (int n = 0; n < lines - 4; ++n) BenchmarkLine(out, n, kapl);
  out += kapl ? "STOP\n" : "        ret\n";
  return out;
}

struct TFile {
  QString Name;
  QByteArray Bytes;
};

// What the assembler writes for these programs (SHA-256, hex): the binary file, and
// the symbol file from its second line on (the first holds the time of the run).
struct TOutputHashes {
  const char *Binary;
  const char *Symbols;
};
inline constexpr TOutputHashes Benchmark100000Hashes{
    "a9d1473e5eeaa65154b2340e057693b8ec63278abf87c3798f038bdfd540afd9",
    "e9f061b2b151a39426a9957e8467594fce41bba0e4dd9ba3f8fdcaf7b24eadfa"};
inline constexpr TOutputHashes Mixed20000Hashes{
    "27940a5c8b75670392a0a223db71d1416b66002474ed8250f50df315abc478fb",
    "630bd28b3d868f49802926a993c1cf914e1a8807f5bfb9c6e0520eb02e84e7d2"};

// A small generator of the same numbers everywhere (a linear congruential one).
class TNumbers {
public:
  explicit TNumbers(uint32_t seed) : State(seed) {}
  uint32_t Below(uint32_t n) {
    State = State * 1664525u + 1013904223u;
    return (State >> 8) % n;
  }
  template <size_t N> const char *Pick(const char *const (&items)[N]) { return items[Below(N)]; }

private:
  uint32_t State;
};

// One statement (no label) of the mixed program; jumps go to labelPrefix0 ..
// labelPrefix<labels - 1>.
inline QByteArray MixedStatement(TNumbers &r, int labels, const char *labelPrefix) {
  static const char *const absRel[] = {"ABS", "REL", "COORD", "0", "1", "2"};
  static const char *const rfs[] = {"START", "STOP", "STATUS", "0", "1", "2"};
  static const char *const startStop[] = {"START", "STOP"};
  static const char *const calc[] = {"ADD", "SUB", "MUL", "DIV", "MOD", "AND", "OR", "XOR", "NOT", "LOAD"};
  static const char *const calcx[] = {"ADD", "SUB", "MUL", "DIV", "MOD", "AND", "OR", "XOR", "NOT", "LOAD", "SWAP"};
  static const char *const cond[] = {"ZE", "NZ", "EQ", "NE", "GT", "GE", "LT", "LE", "ETO", "EAL", "EDV", "EPO", "ESD"};
  static const char *const event[] = {"TICKS", "POS", "REFSW", "LIMSW", "RFS"};
  static const char *const cle[] = {"ALL", "ETO", "EAL", "EDV", "EPO", "ESD", "0", "4", "%11"};
  static const char *const byteForms[] = {"0", "255", "$1F", "%101", "(3+4)*2", "BYTEC", "BYTEC+1", "7 - 2",
                                          "$FF", "2^7", "ROUND(12.5)", "INT(9.9)", "ABS(-3)", "SQRT(144)"};
  static const char *const valueForms[] = {
      "SPEED*2+#",     "(POS1+#)*STEPS", "10-2-3",       "2^3^2",          "SQRT(#)",      "ROUND(#/7)",
      "INT(-#/3)",     "ABS(-#)",        "SIGN(#-500)",  "DEG(RAD(#))",    "1E3",          "2.75",
      "$FFFFFFFF",     "%1010",          "4294967295",   "LOG(100)*#",     "LN(EXP(2))",   "SIN(0.5)*1000",
      "1 + 2 * 3",     "ATAN(1)*4*1000", "X*2",          "-#",             "(2)*3+4",      "8/4/2",
      "COS(0)*#",      "TAN(0.25)*100",  "ASIN(0.5)*57", "ACOS(0.5)*57",   "0-$10",        "-2.9",
      "2*-3",          "1000*2^0.5",     "SPEED/3",      "K#",             "$7FFFFFFF+#",  ".5*#"};
  auto num = [&r] { return QByteArray::number(r.Below(1000) + 1); };
  auto byte = [&] { return QByteArray(r.Pick(byteForms)); };
  auto value = [&] {
    QByteArray v = r.Pick(valueForms);
    if (v == "K#") return "K" + QByteArray::number(r.Below(40));
    v.replace('#', num());
    return v;
  };
  auto label = [&] { return labelPrefix + QByteArray::number(r.Below(uint32_t(labels))); };
  switch (r.Below(48)) {
  case 0: return "ROR " + byte() + ", " + value();
  case 1: return "ROL " + byte() + ", " + value();
  case 2: return "MST " + byte();
  case 3: return "MVP " + QByteArray(r.Pick(absRel)) + ", " + byte() + ", " + value();
  case 4: return "SAP " + byte() + ", " + byte() + ", " + value();
  case 5: return "GAP " + byte() + ", " + byte();
  case 6: return "STAP " + byte() + ", " + byte();
  case 7: return "RSAP " + byte() + ", " + byte();
  case 8: return "SGP " + byte() + ", " + byte() + ", " + value();
  case 9: return "GGP " + byte() + ", " + byte();
  case 10: return "STGP " + byte() + ", " + byte();
  case 11: return "RSGP " + byte() + ", " + byte();
  case 12: return "RFS " + QByteArray(r.Pick(rfs)) + ", " + byte();
  case 13: return "SIO " + byte() + ", " + byte() + ", " + value();
  case 14: return "GIO " + byte() + ", " + byte();
  case 15: return "PSN " + byte();
  case 16: return "CSN " + byte();
  case 17: return "GSN " + byte();
  case 18: return "CALC " + QByteArray(r.Pick(calc)) + ", " + value();
  case 19: return "COMP " + value();
  case 20: return "JC " + QByteArray(r.Pick(cond)) + ", " + label();
  case 21: return "JA " + label();
  case 22: return "CSUB " + label();
  case 23: return "RSUB";
  case 24: return "EI " + byte();
  case 25: return "DI " + byte();
  case 26: return "WAIT " + QByteArray(r.Pick(event)) + ", " + byte() + ", " + value();
  case 27: return "STOP";
  case 28: return "SAC " + byte() + ", " + byte() + ", " + value();
  case 29: return "SCO " + byte() + ", " + byte() + ", " + value();
  case 30: return "GCO " + byte() + ", " + byte();
  case 31: return "CCO " + byte() + ", " + byte();
  case 32: return "CALCX " + QByteArray(r.Pick(calcx));
  case 33: return "AAP " + byte() + ", " + byte();
  case 34: return "AGP " + byte() + ", " + byte();
  case 35: return "CLE " + QByteArray(r.Pick(cle));
  case 36: return "VECT " + byte() + ", " + label();
  case 37: return "RETI";
  case 38: return "ACO " + byte() + ", " + byte();
  case 39: return "UF" + QByteArray::number(r.Below(8)) + " " + byte() + ", " + byte() + ", " + value();
  case 40: return "CODE " + byte() + ", " + byte() + ", " + byte() + ", " + value();
  case 41: {
    QByteArray s = "CODEB " + byte();
    for (int i = 0; i < 6; ++i) s += "," + byte();
    return s;
  }
  case 42: return "WAIT " + QByteArray(r.Pick(event)) + ",0," + value(); // no blanks
  case 43: return "MVP  " + QByteArray(r.Pick(absRel)) + " ,\t" + byte() + " ,  " + value();
  case 44: return "RFS " + QByteArray(r.Pick(startStop)) + ", " + byte();
  case 45: return "JC " + QByteArray(r.Pick(cond)) + "," + label();
  case 46: return "ROR " + byte() + ", " + value() + " ,";
  default: return "CLE " + QByteArray::number(r.Below(5));
  }
}

// The main file first, then the include files (found beside it).
inline std::vector<TFile> Mixed(int lines) {
  TNumbers r(20240607);
  const int labels = std::max(10, lines / 25);
  // Include files: instruction lines without labels that may be included again and
  // again (Latin-1, including a file of its own), and a file with labels of its own,
  // included once (UTF-8 with a mark).  Their jumps go to the main file's labels.
  QByteArray latin1 = "// Include file in Latin-1: \xE4\xF6\xFC \xDF \xB5\r\n";
  for (int i = 0; i < 12; ++i)
    latin1 += "   " + MixedStatement(r, labels, "P") + (i % 3 == 0 ? "   // \xE9t\xE9\r\n" : "\r\n");
  latin1 += "#INCLUDE nested.kpl\r\n";
  latin1 += "#include m\xE4r.kpl   // a name in Latin-1: the file is m\xE4r.kpl on disk\r\n";
  const QByteArray mar = "ROR 1, 2 // included by a name that is not ASCII\n";
  QByteArray nested = "// Nested include\n";
  for (int i = 0; i < 5; ++i) nested += "\t" + MixedStatement(r, labels, "P").toLower() + "\n";
  QByteArray bom = "\xEF\xBB\xBF// Include file in UTF-8 with a mark: \xC3\xA4\xC3\xB6\xC3\xBC\r";
  for (int i = 0; i < 40; ++i) {
    if (i % 4 == 0) bom += "Q" + QByteArray::number(i) + ":\r";
    bom += "        " + MixedStatement(r, labels, "P") + "\r";
  }

  QByteArray main = "// Mixed program: every instruction, every kind of operand \xE2\x80\x94 UTF-8 text\n";
  main += "SPEED = 1000\nPOS1 = 51200\nSTEPS = 16\nX = 2.5\nBYTEC = 17\n";
  for (int k = 0; k < 40; ++k) main += "K" + QByteArray::number(k) + " = " + QByteArray::number(k * 37) + "*2-1\n";
  int labelsDefined = 0;
  bool bomIncluded = false;
  const int body = lines - 50;
  for (int n = 0; n < body; ++n) {
    QByteArray line;
    const uint32_t kind = r.Below(40);
    if (labelsDefined < labels && qint64(n) * labels >= qint64(labelsDefined) * body) {
      line = "P" + QByteArray::number(labelsDefined++) + ":";
      if (kind % 2) line += "  " + MixedStatement(r, labels, "P");
    } else if (kind == 0) {
      line = "// comment \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC /* not nested */";
    } else if (kind == 1) {
      line = "";
    } else if (kind == 2) {
      line = "#INCLUDE lib_latin1.kpl";
    } else if (kind == 3 && n > body / 2 && !bomIncluded) {
      line = "#include LIB_BOM.KPL   // the name in another case";
      bomIncluded = true;
    } else if (kind == 4) {
      line = "C" + QByteArray::number(n) + " = " + QByteArray::number(r.Below(1000)) + "/8+SPEED";
    } else if (kind == 7) {
      line = "        \xC5\xBF" "ap 4, 0, SPEED*2+" + QByteArray::number(r.Below(1000)) + " // a long s: upper case S";
    } else if (kind == 5) {
      line = MixedStatement(r, labels, "P").toLower() + "\t// lower case";
    } else if (kind == 6) {
      line = "   " + MixedStatement(r, labels, "P") + "//no blank before the comment";
    } else {
      line = "        " + MixedStatement(r, labels, "P");
    }
    const uint32_t end = r.Below(20);
    main += line + (end == 0 ? "\r\n" : end == 1 ? "\r" : "\n");
  }
  while (labelsDefined < labels) main += "P" + QByteArray::number(labelsDefined++) + ":\n";
  if (!bomIncluded) main += "#INCLUDE lib_bom.kpl\n";
  main += "STOP\n";
  return {{QStringLiteral("mixed.kpl"), main},
          {QStringLiteral("lib_latin1.kpl"), latin1},
          {QStringLiteral("nested.kpl"), nested},
          {QStringLiteral("lib_bom.kpl"), bom},
          {QString::fromUtf8("m\xC3\xA4r.kpl"), mar}};
}

} // namespace AsmPrograms
