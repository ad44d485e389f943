#pragma once
// What the workbench knows about the modules' boot loaders and firmware images: the
// boot entry command and its guard pattern, the device tables of the 8-bit and the
// 32-bit boot loader, their groups, the application markers, the start address a
// 32-bit image must have for its model, the model pairs that take each other's
// firmware, the models the interface warnings name, and which boot loader each module
// type of the catalogue has.  The firmware update (src/firmware) and the virtual
// module's boot loaders (src/sim) read the same constants, so that the two cannot
// drift apart.  docs/modules.md lists the tables.
//
// Every model name here is the name of a module catalogue row, except the CAN variant
// row of the 8-bit table ("VRAX-213 CAN"), which is the same catalogue type under the
// name its boot loader reports.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// ---- Boot entry ----

// Instruction 242 with this pattern in its type, motor/bank and value bytes (in that
// order) makes the firmware jump into its boot loader.  The jump is not answered.
inline constexpr uint8_t BootEntryInstruction = 242;
inline constexpr std::array<uint8_t, 6> BootEntryGuard = {0x55, 0xAA, 0x42, 0x4F, 0x4F, 0x54};

// The identify answers: an 8-bit boot loader's answer to "S" contains the first, a
// 32-bit boot loader's the second.
inline constexpr std::string_view Boot8Signature = "VRAXBOOT";
inline constexpr std::string_view Boot32Signature = "VRAX-ARM";

// ---- 8-bit boot loader ----

// Memory limits of the 8-bit table: the highest byte address an image may reach.
enum TBoot8Limit : uint32_t {
  bl16K = 0x4000,
  bl32K = 0x7FFF,
  bl64K = 0xFFFF,
  bl96K = 0x17FFF,
  bl128K = 0x20000,
  bl256K = 0x40000
};

struct TBoot8Device {
  uint8_t Code;           // device code ("a", first byte)
  uint8_t Variant;        // device variant ("a", second byte)
  std::string_view Name;  // model name, shown as "Device Type:"
  uint32_t Limit;         // TBoot8Limit
  bool FlagByte;          // flag-byte group (two models with the 16 KB limit)
  bool SkipVector;        // skip-vector group: the first 8 bytes are not verified
  int ModuleType;         // the catalogue type this boot loader runs in
  int PageSize;           // page size its "p" answers, in bytes
};
inline constexpr int Boot8DeviceRows = 35;
extern const std::array<TBoot8Device, Boot8DeviceRows> Boot8Devices;
// The row of a code/variant pair; nullptr when the table has none (no name, limit 7FFF).
const TBoot8Device *FindBoot8Device(uint8_t code, uint8_t variant);

// The 16-bit application marker: the boot loader starts the application only when it
// finds this value (low byte first) at the marker address of its device.
inline constexpr uint16_t Boot8ApplicationMarker = 0xA55A;
// The model whose 32 KB boot loader keeps its marker at 7FFE on every interface.
inline constexpr std::string_view Boot8TopMarkerModel = "VRAX-4012";
// Marker address of a 32 KB device: 77FE over the Zindel card, KORVO CAN and ESD (the
// boot loader of their CAN modules is 2 KB long), otherwise 7BFE, the Kvaser interface
// included; 7FFE for the model above.  canBootLoader: the update runs over one of those
// three CAN interfaces.
uint32_t Boot8MarkerAddress32K(std::string_view model, bool canBootLoader);
// Marker address of a device with another limit (not 16 KB, not 32 KB).
uint32_t Boot8MarkerAddress(uint32_t limit, bool skipVector);
// The flag byte the flag-byte group expects at 1FFF and 3FFF, and the 16 KB models'
// marker address outside that group.
inline constexpr uint8_t Boot8FlagByte = 0x55;
inline constexpr uint32_t Boot8Marker16K = 15358;

// ---- 32-bit boot loader ----

struct TBoot32Device {
  uint8_t Code;           // device code ("a", first byte)
  uint8_t Variant;        // device variant ("a", second byte)
  std::string_view Name;  // model name, shown as "Device Type:"
  uint32_t FlashSize;     // S: 0x8000, 0x10000, 0x20000 or 0x40000; 0 when the row names none
  int ModuleType;         // the catalogue type this boot loader runs in
  int PageSize;           // page size its "p" answers, in bytes
  uint32_t FlashBase;     // where its flash lies in the controller's address space

  // The device identifier that the groups are made of.
  uint16_t Identifier() const { return uint16_t(Code + 256 * Variant); }
  // S, with the 40000 hex of a row that names none.
  uint32_t Size() const { return FlashSize ? FlashSize : 0x40000; }
};
inline constexpr int Boot32DeviceRows = 56;
extern const std::array<TBoot32Device, Boot32DeviceRows> Boot32Devices;
const TBoot32Device *FindBoot32Device(uint8_t code, uint8_t variant);
// The length-and-checksum group (seven identifiers) and, within it, the two-word
// group (two identifiers).
inline constexpr std::array<uint16_t, 7> Boot32LengthChecksumGroup = {0x0140, 0x0141, 0x0142, 0x0143,
                                                                       0x0150, 0x0151, 0x0152};
inline constexpr std::array<uint16_t, 2> Boot32TwoWordGroup = {0x0150, 0x0151};
bool InBoot32LengthChecksumGroup(uint16_t identifier);
bool InBoot32TwoWordGroup(uint16_t identifier);
// The 32-bit application marker in the last four bytes of the flash (little-endian).
inline constexpr uint32_t Boot32ApplicationMarker = 0x4B41504Cu;
// Where the length-and-checksum group's boot loader keeps image length and checksum
// outside the flash pages (written with "A" and two "C", without "m").
inline constexpr uint32_t Boot32InfoAddress = 0x08043FF8u;

// ---- Datagram boot loader ----

// The three models that keep image length and checksum in the last words of their
// information page (201 types 126/127, then 202 with Datagram InfoPage), not with 208.
inline constexpr std::array<std::string_view, 3> DatagramInfoPageModels = {"VRAX-1710", "VRAX-1711",
                                                                           "VRAX-1712"};
inline constexpr uint32_t DatagramInfoPage = 0x3FE00;
bool IsDatagramInfoPageModel(const QString &deviceType);

// ---- Firmware images of 32-bit controllers ----

// The start address the boot loader of a model expects a 32-bit image to have: 1000
// hex for the PID steppers (13xx, 23xx, 3310), 8000 hex for the BLDC modules (42xx),
// 2000 or 8000 hex for VRAX-1420, 4000 hex for every other model.  model: the model
// name at the start of the image's version text ("VRAX-1310"); an empty or unknown
// name gets 4000 hex.
struct TLoadAddresses {
  uint32_t First = 0x4000;
  uint32_t Second = 0x4000; // equal to First when the model has one address
  bool Accepts(uint32_t start) const { return start == First || start == Second; }
};
TLoadAddresses ImageLoadAddresses(std::string_view model);
// The model name at the start of an image's version text: the characters before the
// first blank ("VRAX-1310" of "VRAX-1310 V1.20").
QString ImageModelName(const QString &deviceAndVersion);

// ---- Models that take each other's firmware ----

// Before entering the boot loader, a running firmware whose type characters are
// RunningType accepts the images of ImageModel.
struct TRunningImagePair {
  std::string_view RunningType;
  std::string_view ImageModel;
};
inline constexpr TRunningImagePair RunningFirmwarePair = {"1621", "VRAX-1620"};
// The 8-bit table's CAN variant row takes the images of its base model whose major
// version digit (the 11th character of the version text) is not ExcludedMajor.
struct TCanVariantRule {
  std::string_view BootModel;  // the row's name
  std::string_view ImageModel; // the model whose images it takes
  char ExcludedMajor;
};
inline constexpr TCanVariantRule Boot8CanVariant = {"VRAX-213 CAN", "VRAX-213", '3'};
// The 8-bit table's row of the older family, which takes images whose version text
// begins with "Vesk".
inline constexpr std::string_view Boot8OlderFamilyModel = "VRAX-QVX";
// A 32-bit boot loader of BootModel accepts the images of ImageModel.
struct TBootImagePair {
  std::string_view ImageModel;
  std::string_view BootModel;
};
inline constexpr TBootImagePair Boot32CrossPair = {"VRAX-1221", "VRAX-1220"};
// A datagram boot loader whose type characters are BootType accepts the images of
// ImageModel.
struct TDatagramImagePair {
  std::string_view BootType;
  std::string_view ImageModel;
};
inline constexpr TDatagramImagePair DatagramBootPair = {"1621", "VRAX-1620"};

// ---- Interface warnings of the firmware window ----

// The models whose firmware can be installed over their own USB port (direct USB),
// and the one model whose boot loader answers on RS-485 through the KORVO adapter.
inline constexpr std::array<std::string_view, 2> UsbInstallModels = {"VRAX-1180", "VRAX-6110"};
inline constexpr std::string_view RS485InstallModel = "VRAX-1611";

// ---- Which boot loader a module type has ----

enum TBootLoaderKind : uint8_t { bkDatagram = 0, bk8Bit = 1, bk32Bit = 2 };
// The boot loader of a catalogue module type: 8-bit or 32-bit when a row of that
// table runs in the type, the datagram boot loader otherwise (VRAX-1161 included).
TBootLoaderKind BootLoaderKindOf(int moduleType);
// The first row of each table for a module type, nullptr when none.
const TBoot8Device *Boot8DeviceOf(int moduleType);
const TBoot32Device *Boot32DeviceOf(int moduleType);

// ---- Version text in an image ----

// The model and version text found in a firmware image, as the firmware window shows
// it: "VRAX-555 V1.04" for the bytes "555V1.04".  The patterns are tried in order, each
// over every start position from 1 on (never 0) while the start is below 3FFF8 hex:
//   "###V#.##"  -> blank after the 3rd character, "VRAX-" in front
//   "####V###"  -> blank after the 4th, "." after the 7th character, "VRAX-" in front
//   OlderModelPattern -> OlderModelText
//   "QVXV#.##"  -> "Vesk-KAPL " and the last five characters
//   "C###V###"  -> as "####V###"
//   "###V#.##" in the 16-bit-word layout (two bytes of every four, each followed two
//              bytes later by 0; positions 0, 1, 4, 5, ... below 65537 - 8) -> as the first
// "#" matches a decimal digit.  Chars: the eight image characters found, as the
// firmware reports them in its version reply (the fixed older model's text gives
// OlderModelVersion).
struct TImageVersion {
  QString Text;     // DeviceAndVersion; empty when nothing was found
  QByteArray Chars; // the eight version characters
  bool Found() const { return !Text.isEmpty(); }
};
inline constexpr std::string_view OlderModelPattern = "VRX1110A";
inline constexpr std::string_view OlderModelText = "VRAX-1110 V1.00";
inline constexpr std::string_view OlderModelVersion = "1110V100";
TImageVersion FindImageVersion(std::span<const uint8_t> image);
