#pragma once
// Reading and writing the driver chain table, the SMGP register and the microstep
// table of a module, and applying a computed microstep wave, without a window.
//
// Before Get and Set the module's type is asked (instruction 136, after purging the
// interface) and looked up in the function's list of module types
// (modules/moduleconfiguration.h, with TGlobalSettings::Edit64Step widening the
// driver and microstep-read lists).  A table travels as 16 global parameters
// (tablecells.h); Set writes them with SGP and then stores the table in the module's
// EEPROM with one STGP, whose value bytes repeat those of the request before it.
// A module that refuses the store (EEPROM locked) keeps the table written to its
// chip until its next power-up; nothing is rolled back.  The writes take their tables
// by value: a transfer sends the table as it was when it started, whatever changes
// while it waits for the module.
//
// A failed transfer stops at the failing request and shows one framed message:
// "An error has occurred while", the step ("reading the " before it for reads), ".",
// "Please check and try again!", on three lines.  Reads that fail empty the table.
//
// Busy is called with true when a transfer with the module starts and with false
// when it ends, always before a message is shown, so that a window can show the
// hourglass exactly while the module is busy.  Requests go to DeviceAddress through
// the request engine, whose interface the caller has opened.

#include "modconf/tablecells.h"
#include "modules/moduleconfiguration.h"

#include <QString>

#include <functional>

class TRequestEngine;

// Message texts of the table functions.
extern const QString TypeNotDetectedText;  // no reply to the type check
extern const QString FunctionNotAvailableText;
// The framed message of a failed step; reading puts "reading the " before the step.
QString TransferErrorText(const QString &step, bool reading);

class TTableTransfer {
public:
  // The engine (and its settings and message service) must outlive this object.
  explicit TTableTransfer(TRequestEngine &engine);

  std::function<void(bool busy)> Busy;
  // Asked before every request: true stops the transfer there, without a message
  // (the window is being closed).  A read that was stopped leaves the table as it was.
  std::function<bool()> Stop;

  // Driver page.  Get fills the cells and the SMGP register; on a failed transfer
  // the cells are emptied and the register is left as it was.
  bool ReadDriverTable(TTableCells &cells, TSmgpRegister &smgp);
  // Set: the cells must all be valid (else CellsInvalidText); writes the table,
  // stores it, sets the SMGP register and stores it.  No message on success.
  bool WriteDriverTable(TTableCells cells, TSmgpRegister smgp);
  // Table page: Get and Set of the microstep table.
  bool ReadMicrostepTable(TTableCells &cells);
  bool WriteMicrostepTable(TTableCells cells);
  // Graph page, Apply: the Sinex type takes sigma as its axis parameter 17 ("microstep
  // waveform", sigma × 127 truncated, one byte), the types of the graph list take the
  // table and store it; any other type is told that the function is not available.
  bool ApplyGraph(long double sigma, TStepTable table);
  // Calculate on the table page: whether the module takes 64-step tables (its first
  // three version characters are a number of the 64-step list); false when it does
  // not answer.
  bool SixtyFourStepModule();

private:
  class TBusyScope;
  // Purges, asks the module type and checks it against the function's list; shows
  // the message and returns false when the function cannot go on.
  bool CheckModuleType(TTableFunction function, TBusyScope &busy);
  // Sends one request; true when a reply came (and CheckReply accepted it if check).
  bool Send(uint8_t command, uint8_t type, uint8_t motor, int32_t value, bool check = true);
  bool ReadTable(uint8_t first, TTableCells &cells);
  bool WriteTable(uint8_t first, const std::function<int32_t(int)> &value);
  bool Fail(TBusyScope &busy, const QString &step, bool reading = false);
  // Whether the transfer has been stopped (asks Stop); nothing more is sent or shown.
  bool Quiet();

  TRequestEngine &engine_;
  int32_t lastValue_ = 0; // the value of the last request, repeated by STGP and STAP
  bool stopped_ = false;  // the running transfer was stopped
};
