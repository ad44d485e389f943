#pragma once
// What the 8-bit and the 32-bit boot loader share: they speak the single-letter boot
// commands, which arrive as raw bytes.  ReceiveBootBytes() collects the bytes of each
// command (its length follows from its letter) and executes it when complete; bytes
// that start no command are ignored, and a pause on the line drops a command that is
// not complete (ResetBootCommand).
//
// Flash behaves like flash: the erase sets every byte to FF, and a page write can only
// clear bits (the page buffer is ANDed into the page), so a page written twice without
// an erase keeps what the first write cleared.  Both boot loaders hear a serial line at
// 9600 bit/s only, the rate of the workbench's boot command mode.
//
// Update faults (TVirtualModuleFaults, counted from Enter()): the answer to the n-th
// word command ("C") is not sent, the n-th word is stored with its first byte inverted,
// the n-th page write ("m") leaves the flash as it was and answers as usual (a boot
// loader that cannot tell).  Each fault happens once and is then cleared, so that
// running the update again completes it.

#include "sim/bootloader.h"

class TLetterBootLoader : public TVirtualBootLoader {
public:
  explicit TLetterBootLoader(THost host) : host_(std::move(host)) {}

  void Enter() override;
  QByteArray Execute(const uint8_t data[8]) override { return QByteArray(); } // no datagrams
  QByteArray Flash() const override { return flash_; }
  bool SpeaksBootCommands() const override { return true; }
  QByteArray ReceiveBootBytes(QByteArrayView bytes, bool canWire) override;
  void ResetBootCommand() override { pending_.clear(); }
  bool HearsRate(int bitsPerSecond) const override { return bitsPerSecond == 9600; }
  bool ApplicationValid() const override { return !erased_ || ImageComplete(); }
  QJsonObject SaveState() const override;
  bool RestoreState(const QJsonObject &state) override;

  // What "S" answers (before its carriage return).
  QByteArray Identify;

protected:
  // Length of the command that starts with this byte; 0 for a byte that starts none.
  virtual int CommandLength(uint8_t first) const = 0;
  // Executes one complete command; returns its answer.
  virtual QByteArray ExecuteCommand(const QByteArray &command) = 0;
  // Whether the flash holds a complete application (markers, length and sum).
  virtual bool ImageComplete() const = 0;
  // Called by the subclass for the commands with an update fault.
  QByteArray WordAnswer();      // after a word command: its answer (or none)
  bool PageWriteFails();        // before a page write
  bool CorruptThisWord();       // while storing a word
  void EraseFlash();
  void WritePage(uint32_t offset, const QByteArray &buffer);
  void Leave();                 // "x": the application starts unless an update left it incomplete

  THost host_;
  QByteArray flash_;
  QByteArray page_;
  bool canWire_ = false;

private:
  QByteArray pending_;
  bool erased_ = false;
  int words_ = 0;
  int pageWrites_ = 0;
};

// A carriage-return answer.
inline QByteArray BootAnswer(const QByteArray &text = QByteArray()) { return text + '\r'; }
