// The BLDC configurator's logic.

#include "tuning/bldcconfigurator.h"
#include "tuning/toolmodule.h"

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "core/userdialogs.h"
#include "lang/instructionset.h"
#include "modules/modulecatalogue.h"

#include <QRegularExpression>

#include <span>

namespace {

// The byte at index 2 of a SAP reply must equal this for the write to count as accepted; any other
// status leads to a read-back.
constexpr uint8_t StatusOk = 100;
// Command numbers sent as the first byte of each request; GAP is also the poll's request.
constexpr uint8_t CmdROR = 1, CmdROL = 2, CmdMST = 3, CmdMVP = 4, CmdSAP = 5, CmdGAP = 6;

// Indices 0..6 pass unchanged; a stored 7 or 9 becomes vkNone, so a bad setting selects no curve
// instead of an unknown kind.
uint32_t ValidKind(uint32_t index) { return index < uint32_t(BLDCValueKindCount) ? index : uint32_t(vkNone); }

} // namespace

const QString BLDCReadErrorText = QStringLiteral("Parameter read error.\rPlease check the connection.");

// For "4 - max. positioning speed" the dash is at 2, the rest " max. positioning speed" loses one
// leading blank and gives "max. positioning speed"; a key without a dash is returned whole.
QString TBLDCParameterRow::LongName() const {
  const qsizetype dash = Key.indexOf(QLatin1Char('-'));
  if (dash < 0) return Key;
  QString rest = Key.mid(dash + 1);
  if (rest.startsWith(QLatin1Char(' '))) rest.remove(0, 1);
  return rest;
}

TBLDCConfigurator::TBLDCConfigurator(TRequestEngine &engine, int modType, const TPollOptions &poll,
                                     QObject *parent)
    : QObject(parent), ModType(modType), engine_(engine), poll_(std::make_unique<TPolling>(engine, poll)) {
  // Built anew for every poll, so each request asks for the parameter ValueType names at that
  // moment, motor 0, value 0.
  poll_->SetRequest([this] { return TPollRequest{CmdGAP, ValueType, 0, 0}; });
  // Only the value is passed on; PollReplyReceived takes the kind from ValueType, which still
  // names the answered parameter because it moves on only after the reply.
  poll_->SetReceiver([this](const TPollReply &r) { PollReplyReceived(r.Value); });
  // Shown from the event loop, not from inside the poll's tick, so that the poll goes
  // on behind the message.
  poll_->SetSilenceHandler([this] {
    QMetaObject::invokeMethod(
        this, [this] {
          // Checked when the queued call runs, since Close may have come between the silence and
          // the event loop.
          if (!closed_) engine_.Messages().ShowMessageBox(BLDCReadErrorText, mkError, mbOK);
        },
        Qt::QueuedConnection);
  });
  // The charts get their stored kinds before the first poll samples into them.
  LoadSelections();
}

TBLDCConfigurator::~TBLDCConfigurator() {
  // The poll stops before the file is finished, so no further reply reaches RecordCycle during the
  // commit.
  poll_->Stop();
  StopRecording();
}

TMessageService &TBLDCConfigurator::Messages() { return engine_.Messages(); }

uint32_t TBLDCConfigurator::Address() const { return engine_.Settings().DeviceAddress(); }

// ---- Parameter list ----

void TBLDCConfigurator::FillParameterList() {
  std::vector<TParameterListEntry> list;
  // Writable axis parameters with 0 to 3 left out; each entry's text is split at its first "="
  // into key and value.
  AxisParameterList(list, ModType, TNumberSet{{0, 3}}, rwW);
  Rows.clear();
  for (const TParameterListEntry &e : list) {
    TBLDCParameterRow row;
    row.Number = e.Object.Number;
    const qsizetype eq = e.Text.indexOf(QLatin1Char('='));
    row.Key = e.Text.left(eq);
    row.Value = e.Text.mid(eq + 1);
    Rows.push_back(row);
  }
}

bool TBLDCConfigurator::ReadAllParameters() {
  for (size_t i = 0; i < Rows.size(); ++i) {
    if (closed_) return false;
    const bool replied = engine_.SendKAPLAndWait(Address(), CmdGAP, Rows[i].Number, 0, 0);
    // Checked again after the wait, because the configurator can be closed while a reply is
    // awaited.
    if (closed_) return false;
    if (!replied) {
      engine_.Messages().ShowMessageBox(BLDCReadErrorText, mkError, mbOK);
      // Returning here skips StartTracking, so after a read error the poll stays off.
      return false;
    }
    Rows[i].Value = QString::number(engine_.KAPLReplyValue);
    Rows[i].Known = true;
    if (RowChanged) RowChanged(int(i));
  }
  StartTracking();
  return true;
}

// closed_ is set first so that queued messages, edits and motion commands that follow send
// nothing.
void TBLDCConfigurator::Close() {
  closed_ = true;
  poll_->Stop();
  StopRecording();
}

void TBLDCConfigurator::SelectRow(int row) {
  // Any out-of-range row, -1 included, clears LastValue.
  LastValue = row >= 0 && size_t(row) < Rows.size() ? Rows[size_t(row)].Value : QString();
}

bool TBLDCConfigurator::KeyAccepted(QChar key) {
  const char16_t c = key.unicode();
  // Signs are accepted anywhere while typing; ValueFromText rejects placements such as "1-2".
  return c == 8 || c == 9 || c == 13 || c == u'+' || c == u'-' || (c >= u'0' && c <= u'9');
}

std::optional<int32_t> TBLDCConfigurator::ValueFromText(const QString &text) {
  // Anchored: one optional sign then digits only, so "", " 5" and "+" fail; "007" passes and is
  // shown as "7".
  static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
  if (!number.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const qlonglong v = text.toLongLong(&ok);
  // "2147483648" matches the pattern and parses as a long long, but is above INT32_MAX and is
  // refused.
  if (!ok || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return int32_t(v);
}

QString TBLDCConfigurator::ValidateValue(int row, const QString &text) {
  if (row < 0 || size_t(row) >= Rows.size()) return {};
  TBLDCParameterRow &r = Rows[size_t(row)];
  // After closing, nothing is sent and the row's value is returned unchanged.
  if (closed_) return r.Value;
  // The poll is suspended before any request so that its replies cannot mix with the SAP or GAP
  // replies read here.
  StopTracking();
  // What the module holds, read back; false when it does not answer.
  const auto readBack = [&] {
    if (!engine_.SendKAPLAndWait(Address(), CmdGAP, r.Number, 0, 0)) return false;
    r.Value = QString::number(engine_.KAPLReplyValue);
    r.Known = true;
    return true;
  };
  if (const auto v = ValueFromText(text)) {
    // Bytes: command, parameter, motor 0, the value big-endian, 0; for -2 the value bytes are FF
    // FF FF FE.
    const uint8_t sap[8] = {CmdSAP, r.Number, 0, uint8_t(uint32_t(*v) >> 24), uint8_t(uint32_t(*v) >> 16),
                            uint8_t(uint32_t(*v) >> 8), uint8_t(*v), 0};
    if (engine_.SendKAPLAndWait(Address(), sap) && engine_.KAPLReply[2] == StatusOk) {
      r.Value = QString::number(*v);
      r.Known = true;
    } else if (!readBack()) {
      // Refused or unanswered, and no answer to the read either: the row keeps the
      // value it had, not the one that did not arrive.
      engine_.Messages().ShowMessageBox(BLDCReadErrorText, mkError, mbOK);
    }
  } else {
    engine_.Messages().ShowMessageBox(QStringLiteral("Your input \"") + text + QStringLiteral("\" is not valid."),
                                      mkError, mbOK);
    // The row's own value comes back, never that of a row selected meanwhile; with
    // nothing known yet the module is asked (0 when it does not answer).
    if (!r.Known) readBack();
  }
  // The row now holds this value: an invalid entry that follows goes back to it.
  LastValue = r.Value;
  if (RowChanged) RowChanged(row);
  StartTracking();
  return r.Value;
}

// ---- Motion ----

void TBLDCConfigurator::Motion(uint8_t command, int32_t value) {
  // After closing, nothing is sent.
  if (closed_) return;
  StopTracking();
  // The reply is not judged.
  engine_.SendKAPLAndWait(Address(), command, 0, 0, value);
  StartTracking();
}

void TBLDCConfigurator::RotateLeft(int32_t velocity) { Motion(CmdROL, velocity); }
void TBLDCConfigurator::RotateRight(int32_t velocity) { Motion(CmdROR, velocity); }
void TBLDCConfigurator::MotorStop() { Motion(CmdMST, 0); }
void TBLDCConfigurator::MoveTo(int32_t position) { Motion(CmdMVP, position); }

QStringList TBLDCConfigurator::CommandList() const {
  QStringList lines;
  for (const TBLDCParameterRow &r : Rows)
    lines << QStringLiteral("SAP %1, 0, %2      //%3").arg(r.Number).arg(r.Value, r.LongName());
  return lines;
}

// ---- Live values ----

bool TBLDCConfigurator::TrackingEnabled() const { return poll_->Tracking(); }

void TBLDCConfigurator::StartTracking() {
  if (closed_) return;
  // Every start begins at parameter 0; an interrupted cycle never reached Advance, so the charts
  // overwrite its column.
  ValueType = 0;
  poll_->Start();
}

// Suspend, not Stop, so StartTracking can resume it; only Close and the destructor stop it for
// good.
void TBLDCConfigurator::StopTracking() { poll_->Suspend(); }

void TBLDCConfigurator::PollReplyReceived(int32_t value) {
  const uint32_t kind = BLDCKindOfParameter(ValueType);
  if (kind != vkNone) {
    LiveValues[kind] = value;
    Chart1.Sample(kind, value);
    Chart2.Sample(kind, value);
    if (ValueChanged) ValueChanged(kind);
  }
  const int next = BLDCNextPolledParameter(ValueType, ModType);
  // Zero follows the cycle's last parameter; Advance runs after the sampling above, so all six
  // values of a cycle share one column.
  if (next == 0) {
    // The cycle is complete.
    Chart1.Advance();
    Chart2.Advance();
    ++cycles_;
    // Called after this cycle's last value is stored, so the line holds the latest value of every
    // kind.
    RecordCycle();
  }
  ValueType = uint8_t(next);
  if (ChartsChanged) ChartsChanged();
}

// ---- Selections ----

void TBLDCConfigurator::LoadSelections() {
  const TGlobalSettings &s = engine_.Settings();
  Chart1.KindLeft = ValidKind(s.BLDCValueLeft1);
  Chart1.KindRight = ValidKind(s.BLDCValueRight1);
  Chart2.KindLeft = ValidKind(s.BLDCValueLeft2);
  Chart2.KindRight = ValidKind(s.BLDCValueRight2);
  Chart1.EqualScales = s.BLDCEqualScale1;
  Chart2.EqualScales = s.BLDCEqualScale2;
}

void TBLDCConfigurator::StoreSelections() const {
  TGlobalSettings &s = engine_.Settings();
  s.BLDCValueLeft1 = Chart1.KindLeft;
  s.BLDCValueRight1 = Chart1.KindRight;
  s.BLDCValueLeft2 = Chart2.KindLeft;
  s.BLDCValueRight2 = Chart2.KindRight;
  s.BLDCEqualScale1 = Chart1.EqualScales;
  s.BLDCEqualScale2 = Chart2.EqualScales;
}

// ---- Recording ----

QString TBLDCConfigurator::RecordingHeader() {
  return QStringLiteral("Time [ms],Target position [counts],Actual position [counts],Ramp gen. velocity [rpm],"
                        "Actual velocity [rpm],Actual current [mA],Actual PWM [1/3599]");
}

bool TBLDCConfigurator::StartRecording(const QString &fileName) {
  // A recording in progress is finished first.
  StopRecording();
  recordError_.clear();
  recordedLines_ = 0;
  if (!recordFile_.Open(fileName) || !recordFile_.Write(RecordingHeader().toLatin1() + '\n')) {
    recordError_ = recordFile_.Error();
    recordFile_.Cancel();
    return false;
  }
  recording_ = true;
  // Taken after the header is written; line times count from here.
  recordStart_ = engine_.Clock().NowMs();
  return true;
}

bool TBLDCConfigurator::StopRecording() {
  // With nothing recording, reports whether the last recording ended without error, so a line
  // failure in RecordCycle still yields false and its reason here.
  if (!recording_) return recordError_.isEmpty();
  recording_ = false;
  if (recordFile_.Commit()) return true;
  recordError_ = recordFile_.Error();
  return false;
}

void TBLDCConfigurator::RecordCycle() {
  if (!recording_) return;
  QByteArray line = QByteArray::number(engine_.Clock().NowMs() - recordStart_);
  // The columns follow the header's order, kinds 1 to 6.
  for (uint32_t k = vkTargetPosition; k <= vkActualPWM; ++k) line += ',' + QByteArray::number(LiveValues[size_t(k)]);
  line += '\n';
  if (recordFile_.Write(line)) {
    ++recordedLines_;
    return;
  }
  // The first line that does not arrive ends the recording.
  recording_ = false;
  recordError_ = recordFile_.Error();
  recordFile_.Cancel();
  if (RecordingFailed) RecordingFailed(recordError_);
}

// ---- Opening ----

std::optional<int> CheckBLDCModule(TRequestEngine &engine) {
  const TToolModule module = ReadToolModule(engine);
  if (!module.Valid) {
    engine.Messages().ShowMessageBox(QStringLiteral("The module does not respond!"), mkError, mbOK);
    return std::nullopt;
  }
  const int type = module.ModuleType;
  // Checked only after a valid reply; a silent module gets the no-response message instead.
  if (!ModuleHasFeature(type, mfBLDC)) {
    engine.Messages().ShowMessageBox(QStringLiteral("The connected module is not a BLDC module!"), mkError, mbOK);
    return std::nullopt;
  }
  return type;
}
