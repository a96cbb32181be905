// WAITSEC: the working box, shown by start-up before each index it builds
// and by the rebuild before its three builds.
#pragma once

#include "services/runtime.h"

namespace kv {

void WAITSEC(Runtime& rt);

}  // namespace kv
