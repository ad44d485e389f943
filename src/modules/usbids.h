#pragma once
// USB identities of the maker's devices, used to annotate the serial port list and
// to recognise modules with their own USB port.
//
// - Modules with a virtual serial port (USB CDC) either carry the maker's own vendor
//   ID, or the shared vendor ID together with one of the maker's 40 product IDs on it.
//   Such a port is annotated with the module's model name.
// - The maker's USB-to-RS-485 converter is an FTDI chip (vendor 0403) with the
//   product ID EF11; its ports are annotated "  [Tarvo-Link]".
// - Two modules have their own USB port through an FTDI chip (connection type 4,
//   direct USB); their FTDI description contains their model name.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

// The maker's own USB vendor ID.
inline constexpr uint16_t MakerUsbVendorId = 0x2A5C;
// The shared vendor ID under which the maker holds the module product IDs below.
inline constexpr uint16_t SharedUsbVendorId = 0x1209;
// The maker's 40 module product IDs under the shared vendor ID.
inline constexpr std::array<uint16_t, 40> SharedVendorModuleProductIds = {
    0x7A40, 0x7A41, 0x7A42, 0x7A43, 0x7A44, 0x7A45, 0x7A46, 0x7A47, 0x7A48, 0x7A49,
    0x7A4A, 0x7A4B, 0x7A4C, 0x7A4D, 0x7A4E, 0x7A4F, 0x7A50, 0x7A51, 0x7A52, 0x7A53,
    0x7A54, 0x7A55, 0x7A56, 0x7A57, 0x7A58, 0x7A59, 0x7A5A, 0x7A5B, 0x7A5C, 0x7A5D,
    0x7A5E, 0x7A5F, 0x7A60, 0x7A61, 0x7A62, 0x7A63, 0x7A64, 0x7A65, 0x7A66, 0x7A67};

// True when a USB device with these IDs is one of the maker's modules.
constexpr bool IsMakerModuleUsbId(uint16_t vendorId, uint16_t productId) {
  if (vendorId == MakerUsbVendorId) return true;
  if (vendorId != SharedUsbVendorId) return false;
  return std::find(SharedVendorModuleProductIds.begin(), SharedVendorModuleProductIds.end(), productId) !=
         SharedVendorModuleProductIds.end();
}

// The maker's USB-to-RS-485 converter.
inline constexpr uint16_t RS485ConverterVendorId = 0x0403;
inline constexpr uint16_t RS485ConverterProductId = 0xEF11;
inline constexpr std::string_view RS485ConverterName = "Tarvo-Link";

constexpr bool IsRS485ConverterUsbId(uint16_t vendorId, uint16_t productId) {
  return vendorId == RS485ConverterVendorId && productId == RS485ConverterProductId;
}

// The model names of the two modules with their own (FTDI) USB port; both are rows
// of the module catalogue.
inline constexpr std::array<std::string_view, 2> DirectUsbModuleNames = {"VRAX-1180", "VRAX-6110"};
