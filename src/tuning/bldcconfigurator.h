#pragma once
// What the BLDC configurator does with the module, without its window: the list of
// writable axis parameters read from and written to the module, the live poll of six
// motor values feeding two charts, the motion commands, the parameters as KAPL
// commands, and a CSV recording of the live values.  The window
// (tuning/ui/formbldcconfigurator.h) shows this state and forwards the user's actions.
//
// All traffic goes to motor 0 of the module at DeviceAddress through the request
// engine, whose interface the opener holds open while the configurator exists.
//
// The poll.  While tracking, the shared poll (tuning/polling.h) asks for one value
// after the other with GAP, one request outstanding, in the cycle of parameters 0, 1,
// 2 or 13 (ramp-generator velocity, by module type), 3, 150, 153; a poll without reply
// for 500 ms is sent again.  Every write, read and motion command stops the poll first
// (waiting for the outstanding poll) and starts it again afterwards at the first value
// of the cycle; tracking starts after all parameters have been read, and after a read
// error it stays off until a motion command or an edit turns it on.
//
// A module that stops answering the poll (two polls in a row given up) is reported
// once with the read error's message, "Parameter read error." / "Please check the
// connection.", so that the frozen values do not pass for live ones; the poll goes on
// and the values move again as soon as the module answers.
//
// Values typed into the list are converted as signed 32-bit decimal numbers with an
// optional sign, whether typed or pasted; a valid value is written at once and shown
// in its decimal form.

#include "tuning/bldcchart.h"
#include "tuning/polling.h"

#include "core/filewriter.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TGlobalSettings;
class TMessageService;
class TRequestEngine;

// The message of a read that got no reply.
extern const QString BLDCReadErrorText;

// One row of the parameter list.
struct TBLDCParameterRow {
  uint8_t Number = 0; // axis parameter number
  QString Key;        // "4 - max. positioning speed"
  QString Value;      // decimal text: what the module holds, "0" until read
  bool Known = false; // Value was read from the module or written to it
  // The long name: the key after its first "-" and the blank following it.
  QString LongName() const;
};

class TBLDCConfigurator : public QObject {
  Q_OBJECT
public:
  // The poll's timing: a tick every millisecond, a poll given up after 500 ms.
  static TPollOptions DefaultPollOptions() { return {1, 500}; }

  // engine's settings give the module address and keep the chart selections.
  TBLDCConfigurator(TRequestEngine &engine, int modType, const TPollOptions &poll = DefaultPollOptions(),
                    QObject *parent = nullptr);
  ~TBLDCConfigurator() override;

  const int ModType;
  TMessageService &Messages();

  // ---- Parameter list ----
  // One row per writable axis parameter of the module type in table order, 0 to 3
  // left out, each with the value "0".
  std::vector<TBLDCParameterRow> Rows;
  void FillParameterList();
  // Reads every row with GAP in order; on a missing reply shows "Parameter read
  // error." / "Please check the connection." and returns false (the rows after it keep
  // their values).  After a complete read the poll starts.  Stops without a message
  // when the configurator is closed meanwhile.
  bool ReadAllParameters();
  // Called after a row's value changed (read or written).
  std::function<void(int row)> RowChanged;
  // The value text of the row last selected ("" when none).
  QString LastValue;
  void SelectRow(int row);
  // The keys the value editor accepts: backspace, tab, carriage return, "+", "-" and
  // the digits.
  static bool KeyAccepted(QChar key);
  // A typed or pasted value as a signed 32-bit number.
  static std::optional<int32_t> ValueFromText(const QString &text);
  // A value committed in row `row`: a number is written with SAP and the row shows
  // it; anything else shows "Your input "<text>" is not valid." and the row gets back
  // the value the module holds (its own last known value, whichever row was selected
  // meanwhile, or read from the module when none is known yet).  A write that the
  // module refuses or does not answer is followed by a read, so that the row shows the
  // value the module really holds (no answer to that either: the read error, and the
  // row keeps the value it had).  The poll is stopped meanwhile.  Returns the row's
  // new value.
  QString ValidateValue(int row, const QString &text);

  // ---- Motion, motor 0 ----
  void RotateLeft(int32_t velocity);  // ROL
  void RotateRight(int32_t velocity); // ROR
  void MotorStop();                   // MST
  void MoveTo(int32_t position);      // MVP absolute

  // ---- The parameters as KAPL commands ----
  // "SAP <number>, 0, <value>      //<long name>" per row.
  QStringList CommandList() const;

  // ---- Live values ----
  TPolling &Poll() { return *poll_; }
  bool TrackingEnabled() const;
  void StartTracking();
  void StopTracking();
  // The axis parameter the next poll asks for.
  uint8_t ValueType = 0;
  // A poll's reply value: shown, sampled into the charts, and the next parameter.
  void PollReplyReceived(int32_t value);
  // The last value of each kind (index vkNone unused).
  std::array<int32_t, BLDCValueKindCount> LiveValues{};
  TBLDCChart Chart1, Chart2;
  // Complete poll cycles since the window opened.
  int Cycles() const { return cycles_; }
  // Called after a live value of `kind` changed, and after every reply (charts).
  std::function<void(uint32_t kind)> ValueChanged;
  std::function<void()> ChartsChanged;

  // The window closes: the poll stops for good (waiting for an outstanding poll), a
  // recording ends, and nothing is sent any more.
  void Close();
  bool Closed() const { return closed_; }

  // ---- Chart selections, kept in the settings ----
  // Selector indices from the settings (an index outside 0..6 counts as "None").
  void LoadSelections();
  void StoreSelections() const;

  // ---- Recording ----
  // Writes one CSV line per complete poll cycle to fileName (time in ms since the
  // start and the six values, the header naming each column's unit) through a
  // FileIO::TFileWriter: a regular file is replaced when the recording ends, a FIFO
  // or device is written as the lines come.  False with the reason in
  // RecordingError() when the file cannot be opened (a FIFO that nobody reads is
  // refused at once).  Every line is checked: the first that cannot be written ends
  // the recording (a replaced file keeps its old contents) and RecordingFailed is
  // called with the reason.
  bool StartRecording(const QString &fileName);
  // Ends the recording and finishes the file; false with the reason in
  // RecordingError() when it could not be finished.
  bool StopRecording();
  bool Recording() const { return recording_; }
  int RecordedLines() const { return recordedLines_; }
  QString RecordingError() const { return recordError_; }
  std::function<void(const QString &reason)> RecordingFailed;
  static QString RecordingHeader();

private:
  uint32_t Address() const;
  void Motion(uint8_t command, int32_t value);
  void RecordCycle();

  TRequestEngine &engine_;
  std::unique_ptr<TPolling> poll_;
  int cycles_ = 0;
  bool closed_ = false;
  FileIO::TFileWriter recordFile_;
  bool recording_ = false;
  QString recordError_;
  qint64 recordStart_ = 0;
  int recordedLines_ = 0;
};

// The checks before the configurator opens, on the open interface: the firmware
// version reply (command 136) must be valid (ReadToolModule, the test all tuning tools
// share), else "The module does not respond!"; the module type must
// have the BLDC feature, else "The connected module is not a BLDC module!".  Returns
// the module type, or nothing after the message.
std::optional<int> CheckBLDCModule(TRequestEngine &engine);
