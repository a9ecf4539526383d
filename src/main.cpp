#include <cstdio>

#include "cli/info_options.h"
#include "launch/launch.h"

int main(int argc, char** argv) {
  // --help and --version are answered before the session bus or any file is touched, so they
  // never reach a running instance either.
  if (auto code = dulvo::cli::answer_info_request(argc, argv, stdout)) return *code;
  return dulvo::launch::launch(argc, argv);
}
