#pragma once
// The live check: the program assembled in the background, so that the editor can
// mark its first error while the user types.
//
// The editor hands a copy of the texts (the main file's and every open tab's, as
// strings, which Qt shares without copying) after a pause in typing; a thread of the
// check's own runs the real assembler over them, with includes from those texts and
// from the disk as Assemble would take them, and reports the outcome on the thread
// that asked.  Only the newest request counts: a request made while a run is under
// way ends that run at its next line, and the result of a run that a newer request
// overtook is dropped.  Nothing here touches an editor, a file or the settings (the
// assembler is given no batch flags to clear and writes no output file).

#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lang/assembler.h"

struct TLiveCheckInput {
  QString MainText;  // the text to assemble (the main file's, or the active tab's)
  int MainTab = -1;  // its editor tab
  // Every open tab in tab order: file name (empty when never saved) and text.  An
  // include names a tab by its file name, as Assemble does.
  struct TTab {
    QString FileName;
    QString Text;
  };
  std::vector<TTab> Tabs;
  TAssemblerOptions Options;
};

struct TLiveCheckResult {
  enum TOutcome : uint8_t {
    lcOk,    // the program assembled
    lcError, // an assembler error: Message at LineNumber of FileIndex / FileName
    lcFault, // a fault that is no assembler error (an arithmetic fault, an unreadable include)
  };
  uint64_t Generation = 0;
  TOutcome Outcome = lcOk;
  QString Message;
  int LineNumber = -1; // 0-based line in its file, -1 when not known
  int FileIndex = -1;  // editor tab of the file, -1 for a file read from disk
  QString FileName;    // the file's name when read from disk (empty for a tab)
  int Words = 0;       // program words when it assembled
};

class TLiveCheck : public QObject {
  Q_OBJECT
public:
  explicit TLiveCheck(QObject *parent = nullptr);
  // Ends a run under way at its next line and waits for the thread.
  ~TLiveCheck() override;

  // Asks for a check of these texts; returns the request's generation.  Finished
  // follows, on this object's thread, unless a newer request overtakes it.
  uint64_t Request(TLiveCheckInput input);
  // The generation of the newest request (0 before the first).
  uint64_t Generation() const;
  // True while a request has no result yet.
  bool Busy() const;

  // One check on the calling thread; cancelled (when given) is asked every few
  // hundred lines and ends the run with nullopt when it returns true.
  static std::optional<TLiveCheckResult> Check(const TLiveCheckInput &input,
                                               const std::function<bool()> &cancelled = {});

signals:
  void Finished(const TLiveCheckResult &result);

private:
  void Work();

  mutable std::mutex Mutex;
  std::condition_variable Wake;
  std::optional<TLiveCheckInput> Pending;
  uint64_t Newest = 0;    // generation of the newest request
  uint64_t Delivered = 0; // generation of the newest result handed on
  bool Stop = false;
  std::thread Worker;
};

Q_DECLARE_METATYPE(TLiveCheckResult)
