// An in-process machine for unit tests: the arena, the heap and the values layer, with
// run-time errors raised while no program runs turned into C++ exceptions.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "vm/error.h"
#include "vm/heap.h"
#include "vm/mem.h"
#include "vm/value.h"

// A run-time error raised while no program runs.
struct raised {
  int32_t code;
};

// The code f raises, or 0 when it returns.
inline int32_t error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const raised& r) {
    return r.code;
  }
  return 0;
}

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_init();
    raise_unstarted_hook = [](int32_t code) { throw raised{code}; };
    heap_start();
    values_init();
  }
  void TearDown() override { heap_release_all(); }
};
