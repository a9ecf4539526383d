// Looking up a function in a library opened at run time with dlopen.
#pragma once

#include <dlfcn.h>

#include <cstring>

namespace dulvo::desktop {

// The function `name` of `library` as a pointer of type `Function`; null when it is missing.
template <typename Function>
Function library_symbol(void* library, const char* name) {
  void* address = dlsym(library, name);
  Function function = nullptr;
  static_assert(sizeof function == sizeof address);
  std::memcpy(&function, &address, sizeof function);
  return function;
}

}  // namespace dulvo::desktop
