// The demo installation: every table with the dictionary's fields, tags in
// order, the old-form bank accounts and the records marked deleted.
#include <gtest/gtest.h>

#include "install_util.h"
#include "yearmove/demo.h"

TEST(Demo, Writes) {
  ymtest::TempDir tmp("demo");
  ym::DemoResult r = ym::write_demo(tmp.path);
  EXPECT_FALSE(r.tables.empty());
}
