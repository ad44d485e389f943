#pragma once
// The CAN front-end of virtual modules: joins a CAN bus (normally QtSerialBus's
// "virtualcan" bus, "virtualcan:can0") and answers command frames as real modules on
// that bus would.  The workbench reaches it with any of its CAN card kinds (Zindel
// card, ESD, Kvaser) mapped to the same bus.
//
// A module takes a data frame of at least 8 bytes whose identifier equals its CAN
// identifier (global parameter 71; standard or extended format): the 8 bytes are the
// command, type, motor/bank, value and eighth byte.  Other identifiers, shorter
// frames and frames while a module is silent are ignored, as on a real bus.
//
// The reply leaves after the module's latency on the module's reply identifier
// (global parameter 70), in the identifier format of the command frame:
//   - 7 data bytes for an ordinary reply: module address, status, command, value
//     (the host makes the checksum itself);
//   - 8 data bytes for the two replies that carry eight bytes of content: 134 (read
//     program memory: the stored word) and 136 type 0 (the version characters).
// Several modules with different CAN identifiers can share one bus.
//
// Boot loaders: a module in the datagram boot loader takes command frames on
// identifier 1 (its fixed address); one in a boot loader of single-letter commands
// takes any data frame on the boot identifier 2046 or its CAN identifier as one boot
// command and answers with the first eight bytes of its answer on its reply identifier.

#include "comm/canlayer.h"
#include "sim/virtualmodule.h"

#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>

class TCanFrontEnd : public QObject {
  Q_OBJECT
public:
  // The modules must outlive the front-end.
  explicit TCanFrontEnd(QList<TVirtualModule *> modules, QObject *parent = nullptr);
  ~TCanFrontEnd() override;

  // Joins the bus "<plug-in>:<interface>" ("virtualcan:can0",
  // "virtualcan:tcp://127.0.0.1:35468/can1", "socketcan:vcan0").  False with
  // ErrorText() when the bus cannot be joined.
  bool Open(const QString &bus);
  // Uses a channel the caller made (any TCanChannel, e.g. a fake one); it is opened
  // here when it is not open yet.
  bool Open(std::unique_ptr<TCanChannel> channel);
  void Close();
  bool IsOpen() const { return channel_ && channel_->IsOpen(); }
  QString BusName() const { return channel_ ? channel_->Name() : QString(); }
  QString ErrorText() const { return error_; }
  TCanChannel *Channel() const { return channel_.get(); }

private:
  struct Request {
    quintptr Tag = 0;
    bool Extended = false;
    bool EightBytes = false; // reply with 8 data bytes (134, 136 type 0)
    TVirtualModule *Module = nullptr;
  };
  void FramesArrived();
  void Reply(const QByteArray &reply, quintptr tag);

  QList<TVirtualModule *> modules_;
  TCanChannelHolder channel_;
  QString error_;
  // Requests waiting for their replies, oldest first; the tag handed to the module
  // is the request's address.  A reply the module dropped leaves its request behind:
  // only the newest MaxPending are kept.
  std::deque<std::unique_ptr<Request>> pending_;
  static constexpr size_t MaxPending = 64;
};
