#include "shell/page_script.h"

#include "page_script_bytes.h"

namespace dulvo::shell {

std::string_view page_script() {
  return {reinterpret_cast<const char*>(kPageScriptBytes), sizeof kPageScriptBytes};
}

}  // namespace dulvo::shell
