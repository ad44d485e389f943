#pragma once
// A module played by the test itself, behind TModuleLink: it records every datagram,
// keeps a program memory with download mode, answers the debugger's commands from a
// scripted trace of program counters, and can refuse or drop chosen commands.  Used
// until (and beside) the end-to-end tests against the virtual module; it lets the tests
// reach states the virtual module would need long programs for.

#include <QCoreApplication>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "lang/instructionset.h"
#include "program/modulelink.h"
#include "modules/moduleidentity.h"
#include "program/programeditor.h"

using TDatagram = std::array<uint8_t, 8>;

class TFakeModule : public TModuleLink {
public:
  // ---- Configuration ----
  QByteArray Version = "1161V140";
  bool OpenFails = false;
  int OpenCount = 0, CloseCount = 0, ErrorInterfaceCount = 0;
  bool IsOpen = false;
  // Refuse a command with a status (once per entry: command -> status), or drop it.
  std::map<int, uint8_t> Refuse;       // every time
  std::map<int, int> DropAfter;        // command -> answer this many, then drop
  std::map<int, uint8_t> RefuseNth;    // word index (0-based) of a download -> status
  int WordsSentBeforeAbort = -1;       // calls OnWord after that many words
  std::function<void(int)> OnWord;     // called after each accepted program word
  std::function<void(const TDatagram &)> OnSend;

  // ---- Memory ----
  std::vector<TDatagram> Memory; // as stored, end word included
  bool DownloadMode = false;

  // ---- Application state for the debugger ----
  uint8_t AppState = 0;      // 0 stopped, 1 running, 2 stepped
  int Pc = 0;
  int32_t Acc = 0, X = 0;
  bool Waiting = false;
  uint32_t MaxBreakpoints = 2;
  std::vector<int> Breakpoints;
  // Each step (130) moves the program counter to the next entry; an entry of -1 ends
  // the program (state 0).  RunPolls: polls answered "running" before a run stops at
  // RunStopPc (state 2), or -1 to end the program there (state 0, pc past the end).
  std::deque<int> StepTrace;
  int RunPolls = 2;
  int RunStopPc = 0;
  int RunStopState = 2;
  std::function<void()> OnPoll;   // called on every 135 type 1 while running

  // ---- Record ----
  std::vector<TDatagram> Sent;
  std::vector<int> Commands() const {
    std::vector<int> c;
    for (const TDatagram &d : Sent) c.push_back(d[0]);
    return c;
  }
  void ClearSent() { Sent.clear(); }

  TVirtualClock VClock;
  int WaitCount = 0;
  std::function<void()> OnWait;

  // ---- TModuleLink ----
  bool OpenInterface() override {
    ++OpenCount;
    if (OpenFails) return false;
    IsOpen = true;
    return true;
  }
  void CloseInterface() override {
    ++CloseCount;
    IsOpen = false;
  }
  void ErrorInterface() override { ++ErrorInterfaceCount; }
  bool CheckReply(const uint8_t *data, bool downloadMode) const override {
    if (data[0] == 134 || data[0] == 136) return true;
    return reply_[3] == data[0] && reply_[2] == (downloadMode ? 101 : 100);
  }
  const uint8_t *Reply() const override { return reply_.data(); }
  int32_t ReplyValue() const override {
    return int32_t(uint32_t(reply_[4]) << 24 | uint32_t(reply_[5]) << 16 |
                   uint32_t(reply_[6]) << 8 | reply_[7]);
  }
  void ProcessEvents() override { QCoreApplication::processEvents(); }
  bool Wait(const std::function<bool()> &done, int ms) override {
    ++WaitCount;
    if (OnWait) OnWait();
    QCoreApplication::processEvents();
    if (!done()) VClock.Advance(ms);
    return done();
  }
  const TClock &Clock() const override { return VClock; }

  bool SendKAPLAndWait(const uint8_t *data) override {
    TDatagram d;
    std::copy(data, data + 8, d.begin());
    Sent.push_back(d);
    if (OnSend) OnSend(d);
    if (!IsOpen) return false;
    const int cmd = d[0];
    if (auto it = DropAfter.find(cmd); it != DropAfter.end()) {
      if (it->second <= 0) return false;
      --it->second;
    }
    if (auto it = Refuse.find(cmd); it != Refuse.end()) {
      Answer(it->second, uint8_t(cmd), 0);
      return true;
    }
    Execute(d);
    return true;
  }

  // Stored words without the end word.
  std::vector<TDatagram> StoredProgram() const {
    std::vector<TDatagram> w;
    for (const TDatagram &d : Memory) {
      bool zero = true;
      for (int i = 0; i < 7; ++i) zero = zero && d[size_t(i)] == 0;
      if (zero) break;
      w.push_back(d);
    }
    return w;
  }

private:
  void Answer(uint8_t status, uint8_t cmd, int32_t value) {
    reply_ = {2, 1, status, cmd, uint8_t(uint32_t(value) >> 24), uint8_t(uint32_t(value) >> 16),
              uint8_t(uint32_t(value) >> 8), uint8_t(value), 0};
  }
  int32_t Value(const TDatagram &d) const {
    return int32_t(uint32_t(d[3]) << 24 | uint32_t(d[4]) << 16 | uint32_t(d[5]) << 8 | d[6]);
  }
  void Execute(const TDatagram &d) {
    const uint8_t cmd = d[0];
    if (DownloadMode && cmd != 133) {
      const int index = int(Memory.size());
      if (auto it = RefuseNth.find(index); it != RefuseNth.end()) {
        Answer(it->second, cmd, 0);
        return;
      }
      Memory.push_back(d);
      Answer(101, cmd, 0);
      if (cmd != 0 && OnWord) OnWord(index);
      return;
    }
    switch (cmd) {
    case 136:
      reply_[0] = 2;
      for (int i = 0; i < 8; ++i) reply_[size_t(i) + 1] = uint8_t(Version.at(i));
      return;
    case 132:
      DownloadMode = true;
      Memory.clear();
      Answer(100, cmd, 0);
      return;
    case 133:
      DownloadMode = false;
      Answer(100, cmd, 0);
      return;
    case 134: {
      const int32_t a = Value(d);
      TDatagram w{};
      if (a >= 0 && size_t(a) < Memory.size()) w = Memory[size_t(a)];
      reply_[0] = 2;
      for (int i = 0; i < 7; ++i) reply_[size_t(i) + 1] = w[size_t(i)];
      reply_[8] = 0;
      return;
    }
    case 128:
      if (AppState == 1) AppState = 2;
      Answer(100, cmd, 0);
      return;
    case 129:
      AppState = 1;
      polls_ = 0;
      Answer(100, cmd, 0);
      return;
    case 130:
      if (!StepTrace.empty()) {
        const int next = StepTrace.front();
        StepTrace.pop_front();
        if (next < 0) {
          AppState = 0;
          Pc = 9999;
        } else {
          AppState = 2;
          Pc = next;
        }
      }
      Answer(100, cmd, 0);
      return;
    case 131:
      AppState = 0;
      Pc = 0;
      Answer(100, cmd, 0);
      return;
    case 135:
      if (d[1] == 1) {
        if (AppState == 1) {
          if (OnPoll) OnPoll();
          if (AppState == 1 && ++polls_ > RunPolls) {
            AppState = uint8_t(RunStopState);
            Pc = RunStopPc;
          }
        }
        Answer(100, cmd, int32_t(uint32_t(AppState) << 24 | (Waiting ? 1u << 16 : 0u) | uint32_t(Pc & 0xFFFF)));
      } else if (d[1] == 2) {
        Answer(100, cmd, Acc);
      } else {
        Answer(100, cmd, X);
      }
      return;
    case 141:
      switch (d[1]) {
      case 3: Answer(100, cmd, int32_t(MaxBreakpoints)); return;
      case 2: Breakpoints.clear(); break;
      case 0: Breakpoints.push_back(Value(d)); break;
      case 1: std::erase(Breakpoints, Value(d)); break;
      }
      Answer(100, cmd, 0);
      return;
    default:
      Answer(100, cmd, 0);
    }
  }

  std::array<uint8_t, 9> reply_{};
  int polls_ = 0;
};

// Module rules with one row per test: type 1161 takes programs and debugs from 1.00,
// type 1110 needs firmware 1.06 for downloads, type 500 takes no programs, type 600
// takes programs but cannot be debugged, type 700 debugs from 2.00.
class TTestRules : public TProgramModuleRules {
public:
  bool TakesPrograms(int t) const override { return t != 500; }
  int MinDownloadFirmware(int t) const override { return t == 1110 ? 106 : 0; }
  bool SupportsDebugging(int t) const override { return t != 600; }
  int MinDebugVersion(int t) const override { return t == 700 ? 200 : 100; }
  QString ModuleName(int t) const override { return QStringLiteral("VRAX-%1").arg(t); }
};

// The editor as the program commands see it: tabs with captions and texts, and a record
// of highlights, gutter marks and status panels.
class TFakeEditor : public TProgramEditor {
public:
  struct Tab {
    QString Caption;
    QString Text;
    std::map<int, int> Marks; // 1-based line -> mark
    int CurrentLine = -1;
  };
  std::vector<Tab> Tabs{Tab{QStringLiteral("main.kpl"), {}, {}, -1}};
  int Active = 0;
  int Main = -1;
  bool IsAssembled = true, IsDownloaded = false;
  bool ReadOnly = false;
  bool FirstTabUntouched = true;
  int HighlightedLine = -1, HighlightColour = 0;
  QString Panels[7];
  QStringList Opened;
  int CloseUpdates = 0;

  int TabCount() const override { return int(Tabs.size()); }
  int ActiveTab() const override { return Active; }
  QString TabCaption(int tab) const override { return Tabs[size_t(tab)].Caption; }
  void ActivateTab(int tab) override {
    if (tab != Active) HighlightedLine = -1;
    Active = tab;
  }
  int OpenFileInNewTab(const QString &fileName) override {
    Opened << fileName;
    Tabs.push_back(Tab{fileName.section(QLatin1Char('/'), -1), {}, {}, -1});
    Active = int(Tabs.size()) - 1;
    return Active;
  }
  int TabForNewText() override {
    if (FirstTabUntouched) {
      FirstTabUntouched = false;
      return 0;
    }
    Tabs.push_back(Tab{QStringLiteral("New%1.kpl").arg(Tabs.size()), {}, {}, -1});
    return int(Tabs.size()) - 1;
  }
  void SetTabText(int tab, const QString &text) override {
    Tabs[size_t(tab)].Text = text;
    IsAssembled = false;
  }
  int MainFile() const override { return Main; }
  bool Assembled() const override { return IsAssembled; }
  void SetAssembled(bool on) override { IsAssembled = on; }
  bool Downloaded() const override { return IsDownloaded; }
  void SetDownloaded(bool on) override { IsDownloaded = on; }
  void HighlightLine(int line, int colour) override {
    HighlightedLine = line;
    HighlightColour = colour;
  }
  void ClearHighlight() override { HighlightedLine = -1; }
  void SetEditorsReadOnly(bool ro) override { ReadOnly = ro; }
  void ClearGutterMarks(int tab) override { Tabs[size_t(tab)].Marks.clear(); }
  void SetGutterMark(int tab, int line, int mark) override { Tabs[size_t(tab)].Marks[line] = mark; }
  void SetCurrentLineMark(int tab, int line) override { Tabs[size_t(tab)].CurrentLine = line; }
  void UpdateCloseEnabled() override { ++CloseUpdates; }
  void SetStatusPanel(int panel, const QString &text) override { Panels[panel] = text; }
};

// A program of n words: MVP-like words with distinct values.
inline std::vector<TInstruction> MakeProgram(int n) {
  std::vector<TInstruction> p;
  for (int i = 0; i < n; ++i) {
    TInstruction ins;
    ins.Code = MakeInstructionWord(uint8_t(4), 0, 0, 100 + i);
    ins.LineNumber = i;
    ins.FileIndex = 0;
    p.push_back(ins);
  }
  return p;
}
