// The script injected at document start into every page of window `main`: it marks the page
// as running on the desktop and turns the dashboard's history changes, blank windows and DOM
// events into page commands. Its source is page_script.js, embedded at build time.
#pragma once

#include <string_view>

namespace dulvo::shell {

// The whole script as UTF-8, valid for the life of the process.
std::string_view page_script();

}  // namespace dulvo::shell
