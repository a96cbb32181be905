// ReadState: the form reader's module state, shared by every read.
//
// It sits with the services because the clear-screen and close-all commands
// of the run-time raise the kill request and clear the format block; the
// form reader (forms/) owns the logic that uses it.
#pragma once

#include <string>

#include "value/value.h"

namespace kv {

struct ReadState {
  bool updated = false;  // the most recent read assigned a changed field
  Value format;          // format block, evaluated before each read; nothing when none
  bool kill = false;     // the read in progress ends at its next check point
  Value active;          // the GET the read in progress has arrived at
  std::string readvar;   // READVAR's current name
};

}  // namespace kv
