// Opens a URL with the desktop's default handler for its scheme (browser, mail program, dialler),
// through GIO. No shell is involved: the handler receives the URL as one argument.
#pragma once

#include <string_view>

#include "common/result.h"

namespace dulvo::desktop {

// Fails when `url` has no scheme, is not UTF-8 without NUL, has no handler, or the handler could
// not be started.
Status open_url(std::string_view url);

}  // namespace dulvo::desktop
