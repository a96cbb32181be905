// The video side of the simulated PC: what the video BIOS answers, the CRT
// controller's ports, and the adapter presets.
//
// The BIOS keeps the screen geometry in its data area (mode at 0040:0049h,
// columns at 004Ah, page offset at 004Eh, cursor positions at 0050h, active
// page at 0062h, rows - 1 at 0084h, character height at 0085h); the video
// services read and write those bytes, so a test that pokes the data area
// sees the services answer accordingly.  What is not in the data area (does
// the BIOS know the display-combination call, is there an EGA, which port
// the CRT controller sits at) lives in VideoBios and Crtc below.  An adapter
// preset sets both consistently; tests then change single answers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace kv::platform {

// Adapter and display combinations the machine can be set up as.
enum class Adapter {
  None,         // no video BIOS extension and nothing at the colour CRT ports
  MDA,          // monochrome display adapter, mode 7
  CGA,          // colour graphics adapter, mode 3
  EGAColor,     // EGA BIOS (no display-combination call), colour display
  EGAMono,      // EGA BIOS, monochrome display, mode 7
  VGAColor,     // display combination 08h
  VGAMono,      // display combination 07h, mode 7
  MCGADigital,  // display combination 0Ah
  MCGAMono,     // display combination 0Bh
  MCGAColor,    // display combination 0Ch
  PGA,          // display combination 06h
};

// Answers of the video BIOS that are not kept in the BIOS data area.
struct VideoBios {
  bool dcc_supported = false;  // function 1Ah/00h answers with AL = 1Ah
  uint8_t active_display = 0;  // BL of function 1Ah/00h
  uint8_t alternate_display = 0;
  bool ega_present = false;      // function 12h/10h answers
  uint8_t ega_display_type = 0;  // BH of 12h/10h: 0 colour, 1 monochrome
  uint8_t ega_memory = 0;        // BL of 12h/10h: 0 = 64 KiB ... 3 = 256 KiB
  uint8_t ega_features = 0;      // CH of 12h/10h
  uint8_t ega_switches = 0;      // CL of 12h/10h
  // Calls by function number (AH), for tests that count detections.
  std::array<int, 256> calls{};
  // Runs after every video BIOS call; tests use it to model a BIOS whose
  // answers change between two calls.
  std::function<void(uint8_t function)> after_call;
};

// The CRT controller: an index register and a register file behind a pair of
// ports (3D4h/3D5h on colour adapters, 3B4h/3B5h on monochrome ones).
struct Crtc {
  uint16_t base = 0;  // index port; 0 when no controller answers anywhere
  uint8_t index = 0;
  std::array<uint8_t, 32> regs{};
  static constexpr uint8_t kCursorHigh = 0x0E;
  static constexpr uint8_t kCursorLow = 0x0F;
};

// One port access, recorded while SimPC::record_ports is on.
struct PortAccess {
  bool write;
  uint16_t port;
  uint8_t value;
  bool operator==(const PortAccess&) const = default;
};

}  // namespace kv::platform
