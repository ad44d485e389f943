#pragma once
// LoadSense profiles: the measured points, their statistics and colours, and the two
// file formats a profile is saved in.
//
// Text file (8-bit, one line per point, each ended by CR LF; saved and loaded):
//   velocity, r1, ..., r10, stddev[, r11, ..., r20]
// The velocity is a signed decimal integer, each reading is truncated to an integer,
// the standard deviation is a 23-character real: a sign position (blank or "-"), one
// digit, a full stop, 14 digits, "E", the exponent's sign and four exponent digits
// (0.5 is " 5.00000000000000E-0001").  Every field after the first is preceded by ", ".
// A profile measured with limits carries the readings of the return travel as fields
// 13..22; the first non-empty line decides the mode of the whole file when loaded.
// Loading skips empty lines, splits at commas without trimming, and reads integers and
// reals with leading blanks, a full stop as decimal separator and an optional exponent.
// Every real the file holds is finite, and whatever a profile holds is written so that
// it loads again: a standard deviation so close to the largest real that its 15 digits
// would round beyond it is written as the largest 15-digit value below (the 23-character
// form keeps 15 digits of every value anyway).  A file is read only when it is a regular
// file of at most ProfileFileLimit bytes (a real profile of 4095 speeds with limits has
// less than 1 MiB).
//
// Spreadsheet (.xlsx, written with libxlsxwriter, which is loaded the first time a
// spreadsheet is written): header row "Velocity", "Load1" ..
// "Load10", "StdDev" (with limits "FwdLoad1".."FwdLoad10", "RevLoad1".."RevLoad10"),
// in bold; one row per point from row 2 on; the font colour of cells A to V of each row
// tells the standard deviation as the profiler's bars do.
//
// Both writers hand the whole file to FileIO::WriteFile (core/fileio.h): a regular file
// is replaced only by a complete new one, a symbolic link stays a link, a file with
// several names is written in place, a device or FIFO is written directly.  The
// spreadsheet writer builds the workbook in a private temporary folder first and reads
// it back (at most ProfileXlsxLimit bytes).

#include "core/fileio.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// One measured speed.
struct TProfileData {
  int32_t Velocity = 0;
  // Readings 1..20 at indices 0..19: without limits 1..10 (11..20 stay 0); with
  // limits 1..10 from the forward travel and 11..20 from the return travel.
  std::array<double, 20> StallValue{};
  double StdDeviation = 0; // sample standard deviation (divisor N - 1)
};

using TProfile = std::vector<TProfileData>;

// Sample standard deviation with divisor N - 1 (0 for fewer than two values).
double SampleStdDeviation(std::span<const double> values);

// The colour of a point by its standard deviation, as 0xRRGGBB: green (0,128,0) below
// 0.35, yellow (255,255,0) below 0.55, red (255,0,0) from 0.55 on.
uint32_t ProfileColor(double stdDeviation);

// The largest text file Load reads, and the largest workbook the spreadsheet writer
// hands on.
inline constexpr qint64 ProfileFileLimit = 8 * FileIO::MiB;
inline constexpr qint64 ProfileXlsxLimit = 64 * FileIO::MiB;

// The 23-character form of the standard deviation; a finite value always reads back
// as a finite value.
QString FormatProfileReal(double value);
// One line of the text file, without its CR LF.
QString ProfileTextLine(const TProfileData &point, bool useLimits);
// The whole text file.
QByteArray ProfileText(const TProfile &profile, bool useLimits);
// Reads a text file's contents.  False on any conversion error (profile then holds
// the points read before it, *error names the line and field); an empty text gives an
// empty profile without limits.
bool ParseProfileText(const QByteArray &text, TProfile &profile, bool &useLimits, QString *error = nullptr);
// Strict readers of a field: leading blanks, no trailing characters.
bool ParseProfileInteger(const QString &field, int32_t &value);
bool ParseProfileReal(const QString &field, double &value);

// Writes the text file; on failure returns false with the reason in *error.
bool SaveProfileText(const QString &path, const TProfile &profile, bool useLimits, QString *error);
// Reads a text file; false when it cannot be read or converted, with the reason in
// *error.
bool LoadProfileText(const QString &path, TProfile &profile, bool &useLimits, QString *error = nullptr);

// Whether the spreadsheet writer is there: this build has it and its library loads.
bool ProfileXlsxAvailable();
// Writes the spreadsheet; on failure returns false with the reason in *error.
bool SaveProfileXlsx(const QString &path, const TProfile &profile, bool useLimits, QString *error);
