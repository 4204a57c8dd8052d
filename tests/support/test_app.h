// The toolkit application of an in-process test program: created once, on the
// offscreen platform, before the first test. Use at namespace scope:
//   const auto* app = test_app("printing_test");
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "toolkit/toolkit.h"

class test_app_env : public ::testing::Environment {
 public:
  explicit test_app_env(const char* name) : name_(name) {}
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static std::string arg0;
    static char* argv[2];
    arg0 = name_;
    argv[0] = arg0.data();
    argv[1] = nullptr;
    tk::app_config cfg;
    cfg.app_name = name_;
    tk::app_create(argc, argv, cfg, [](tk::win, tk::event*) -> long { return 0; });
  }

 private:
  std::string name_;
};

inline ::testing::Environment* test_app(const char* name) {
  return ::testing::AddGlobalTestEnvironment(new test_app_env(name));
}
