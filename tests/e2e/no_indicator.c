/* Preloaded into the program by the tray tests: dlopen refuses every application-indicator
 * library, as on a desktop that has none installed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

void* dlopen(const char* file, int mode) {
  static void* (*real_dlopen)(const char*, int) = NULL;
  if (file != NULL && strstr(file, "appindicator3") != NULL) return NULL;
  if (real_dlopen == NULL) *(void**)(&real_dlopen) = dlsym(RTLD_NEXT, "dlopen");
  return real_dlopen(file, mode);
}
