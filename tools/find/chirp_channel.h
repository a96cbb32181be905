// What a record becomes in a CHIRP channel list: the mode as CHIRP names
// it, the tuning step and the frequency's form (its name is the
// readable_name of every receiver list, find/readable_name.h).
//
// CHIRP's generic CSV takes a mode from its own list (FM, NFM, AM, P25, DMR,
// Auto ...) and a tuning step from its own list of steps in kHz.  MODE holds
// the words the licence data writes (NFM, FM, AM, SSB, P25, DMR, NXDN, DATA,
// several joined with "/", analog first); a blank MODE is taken from the band
// plan: NFM where land-mobile channels are 12.5 kHz or narrower, FM where
// they are wider (the bands are in chirp_channel.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::tools {

struct ChirpMode {
  const char* mode;  // as CHIRP names it
  bool analog;       // an analog mode is among MODE's words (or MODE is blank)
  bool guessed;      // CHIRP has no name for it: "Auto" (NXDN, DATA, SSB)
};

// The CHIRP mode of a record from its MODE text (blanks around it ignored)
// and its frequency: the first of MODE's words.
ChirpMode chirp_mode(std::string_view mode, int64_t hz);

// The mode of a channel without one, from the band plan: "NFM" or "FM".
const char* band_plan_mode(int64_t hz);

// The channel a frequency of the table stands for, in Hz: the value itself,
// except that a 6.25 kHz channel whose fifth decimal the field could not
// keep (151.80625 stored as 151.8062, with decimals 4) is the channel again.
int64_t channel_hz(int64_t hz, int decimals);

// The largest of CHIRP's steps 12.5, 6.25, 5, 2.5 and 1 kHz that divides
// the frequency; 0 when none does.
double tuning_step_khz(int64_t hz);

// A frequency above 0 in MHz as CHIRP's Frequency column takes it: the
// whole MHz, a point and six decimals ("155.460000").
std::string chirp_frequency(int64_t hz);

// The top of what scanners and handhelds tune (1,300 MHz): a channel above
// it (a microwave link) stays in the list, and is counted.
constexpr int64_t kRadioTopHz = 1'300'000'000;

}  // namespace kv::tools
