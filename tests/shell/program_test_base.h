// The fixture of the shell's tests: the run-time of RuntimeTest, and the
// program run on it until it ends.
#pragma once

#include <gtest/gtest.h>

#include "services/runtime.h"
#include "shell/korvante.h"
#include "support/fixture.h"

namespace kv::test {

class ProgramTest : public RuntimeTest {
 protected:
  // Runs KORVANTE until it ends; returns its exit code.
  int run_program() {
    try {
      KORVANTE(rt());
    } catch (const ProgramExit& e) {
      return e.code;
    }
    ADD_FAILURE() << "KORVANTE returned";
    return -1;
  }
};

}  // namespace kv::test
