#pragma once
// How the bytes of a KAPL source file become text and back.  The assembler, kapl-asm
// and the editor all read sources this way, so that they see the same lines in the
// same file.
//
// A file is UTF-8 when its bytes are valid UTF-8, else Latin-1 (the 8-bit text of
// older editors), every byte one character.  A leading UTF-8 byte-order mark is not
// part of the text but is remembered, and so is the encoding: writing the text back
// unchanged gives the file's bytes exactly, NUL bytes included.

#include <QAnyStringView>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

#include "core/fileio.h"
#include "core/filereader.h"

// The largest source file read: far beyond any real program (a million lines of
// instructions take some 20 MiB) and still small enough to hold in memory twice.
inline constexpr qint64 MaxSourceFileBytes = 64 * FileIO::MiB;

struct TSourceEncoding {
  bool Latin1 = false;        // read as Latin-1 because the bytes are not UTF-8
  bool ByteOrderMark = false; // the file starts with the UTF-8 byte-order mark
  bool operator==(const TSourceEncoding &) const = default;
};

struct TDecodedSource {
  QString Text;
  TSourceEncoding Encoding;
};

TDecodedSource DecodeSource(const QByteArray &bytes);

// The lines of the decoded text, split at CR LF, CR or LF (no line after a final line
// break): the same as splitting DecodeSource(bytes).Text, without holding the whole
// text as characters on the way.
QStringList DecodeSourceLines(const QByteArray &bytes);

// A source as the assembler reads it, taken apart into lines only while it is read, so
// that no line is copied on the way: a file (read a piece at a time, its bytes kept in
// their encoding and decoded as above, line by line), a file's bytes in memory, an
// editor's text (split at CR LF, CR and LF like a file), or a list of lines (each
// entry one line, as given).
class TSourceText {
public:
  TSourceText() = default;
  // Implicit, so that callers holding lines hand them as they are.
  TSourceText(QStringList lines) : LineList(std::move(lines)) {}
  static TSourceText FromText(QString text);
  static TSourceText FromBytes(QByteArray bytes);
  // A regular file of at most maxBytes, read through once here to decide its encoding
  // (and again, a piece at a time, as its lines are read); empty with the reason in
  // error when it cannot be read.
  static TSourceText FromFile(const QString &path, QString &error, qint64 maxBytes = MaxSourceFileBytes);

  // No line at all: an empty text, or a file of nothing but a byte-order mark.
  bool IsEmpty() const;
  // Every line as text: DecodeSourceLines of the bytes, or the text split into lines.
  // error (when given) receives why a file could not be read to its end.
  QStringList Lines(QString *error = nullptr) const;
  // At most how many lines of minLength characters or more the source holds.
  qsizetype MaxLines(int minLength) const;

  // Reads the lines in order.  A line is a view without its line end: UTF-16 for a text
  // or a list of lines, UTF-8 or Latin-1 for a file (as the file is decoded).  The view
  // lasts until the next line is read.
  class TReader {
  public:
    explicit TReader(const TSourceText &source) : Source(source), Pos(source.Start) {}
    // The next line; false after the last one, or when a file cannot be read on.
    bool Next(QAnyStringView &line);
    // Why a file could not be read to its end; empty when it was.
    const QString &Error() const { return ReadError; }

  private:
    bool NextFromFile(qsizetype &begin, qsizetype &length);
    bool ReadPiece();

    const TSourceText &Source;
    qint64 Pos; // where the next line starts; in a file, where the next piece starts
    // The part of a file read and not yet taken: Piece[Begin] to Piece[End].
    QByteArray Piece;
    qsizetype Begin = 0, End = 0;
    bool AtEnd = false;
    QString ReadError;
  };

private:
  enum class TKind : uint8_t { Lines, Text, Bytes };
  TKind Kind = TKind::Lines;
  QStringList LineList;
  QString Text;
  // Bytes: in memory, or the file they are read from.
  QByteArray Bytes;
  std::shared_ptr<const FileIO::TFileReader> File;
  qint64 Size = 0;     // of the bytes
  qint64 Start = 0;    // where the first line begins: after a UTF-8 byte-order mark
  bool Latin1 = false; // the bytes are Latin-1 (not all lines are UTF-8)
};

// The text of a line as TSourceText::TReader gives it, or of a part of one cut at
// ASCII characters (a UTF-8 sequence is never cut there).
QString SourceLineText(QAnyStringView line);

// The bytes of text in the encoding; nullopt when the text holds a character the
// encoding cannot (Latin-1 holds U+0000 to U+00FF only).
std::optional<QByteArray> EncodeSource(const QString &text, const TSourceEncoding &encoding);
