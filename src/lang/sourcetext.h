#pragma once
// How the bytes of a KAPL source file become text and back.  The assembler, kapl-asm
// and the editor all read sources this way, so that they see the same lines in the
// same file.
//
// A file is UTF-8 when its bytes are valid UTF-8, else Latin-1 (the 8-bit text of
// older editors), every byte one character.  A leading UTF-8 byte-order mark is not
// part of the text but is remembered, and so is the encoding: writing the text back
// unchanged gives the file's bytes exactly, NUL bytes included.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/fileio.h"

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
// text as characters on the way (the assembler reads its sources this way).
QStringList DecodeSourceLines(const QByteArray &bytes);

// The bytes of text in the encoding; nullopt when the text holds a character the
// encoding cannot (Latin-1 holds U+0000 to U+00FF only).
std::optional<QByteArray> EncodeSource(const QString &text, const TSourceEncoding &encoding);
