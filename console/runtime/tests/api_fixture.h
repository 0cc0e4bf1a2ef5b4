// Harness for the API tests: a cart run through the real machine for a few frames, with
// helpers that read the globals it set.
#pragma once

#include <string>
#include <vector>

#include "console/runtime/tests/runtime_fixture.h"

namespace api_test {

class Api : public rt_test::Machine {
 protected:
  // Each global named g1, g2, ... as text ("<nil>" for nil), up to the first absent one
  // of count.
  std::vector<std::string> texts(const char *prefix, int count) {
    std::vector<std::string> r;
    for (int i = 1; i <= count; i++) r.push_back(text((std::string(prefix) + std::to_string(i)).c_str()));
    return r;
  }
};

}  // namespace api_test
