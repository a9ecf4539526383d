#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/logic/startup.h"

namespace dulvo::shell {
namespace {

TEST(HasHiddenFlag, WholeArgumentsOnly) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    bool hidden;
  };
  const Case cases[] = {
      {{"/usr/bin/dulvo-studio", "--hidden"}, true},
      {{"--hidden"}, true},  // the program path counts too
      {{"/usr/bin/dulvo-studio", "dulvostudio://auth?code=1", "--hidden"}, true},
      {{"/usr/bin/dulvo-studio", "--hidden", "--hidden"}, true},
      {{}, false},
      {{"/usr/bin/dulvo-studio"}, false},
      {{"/usr/bin/dulvo-studio", "--hidden=1"}, false},
      {{"/usr/bin/dulvo-studio", "--HIDDEN"}, false},
      {{"/usr/bin/dulvo-studio", "-hidden"}, false},
      {{"/usr/bin/dulvo-studio", " --hidden"}, false},
      {{"/usr/bin/dulvo-studio", "--hidden "}, false},
      {{"/usr/bin/dulvo-studio", std::string("--hidden\0", 9)}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(has_hidden_flag(c.args), c.hidden) << shown;
  }
}

}  // namespace
}  // namespace dulvo::shell
