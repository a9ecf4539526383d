// Prints the page bridge script for the key given as the only argument, for the script's tests
// under node.
#include <cstdio>

#include "window_shell/channel.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::fputs(dulvo::window_shell::bridge_script(argv[1]).c_str(), stdout);
  return 0;
}
