// The desktop entry that makes the program the handler of its URL schemes: its file name, its
// Exec line (and the quoting of one Exec argument, which the autostart entry uses too), the seven
// lines of a new entry and the MimeType merge of an existing one. The file
// itself is read and written through GLib's key-file parser (desktop/deep_link.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dulvo::desktop {

inline constexpr std::string_view DESKTOP_ENTRY_GROUP = "Desktop Entry";

// "x-scheme-handler/" + scheme.
std::string scheme_mime_type(std::string_view scheme);

// The executable's file name + "-handler.desktop".
std::string handler_file_name(std::string_view executable_name);

// One argument of an Exec value as a key-file reader returns it: between double quotes, with a
// backslash before '"', '`', '$' and '\', and '%' doubled (the desktop reads "%x" as a field
// code).
std::string quoted_exec_argument(std::string_view text);

// The Exec value as a key-file reader returns it: the program path as one quoted argument, a
// blank and "%u".
std::string handler_exec_value(std::string_view program_path);

// A value written as a desktop-entry string: '\' doubled, tab, line feed and carriage return as
// "\t", "\n", "\r", and a leading blank as "\s", so the line reads back as the same text.
std::string escape_entry_string(std::string_view value);

// The seven lines of a new entry, each ending in a line feed. Without a product name the entry
// is named after its file.
std::string new_handler_entry(std::string_view product_name, std::string_view file_name,
                              std::string_view exec_value, std::string_view mime_type);

// The MimeType an existing entry gets: nothing when one of its ";"-separated pieces is already
// `mime_type`, else `mime_type` followed by the non-empty pieces, each ended by ";".
std::optional<std::string> merged_mime_types(std::string_view existing, std::string_view mime_type);

}  // namespace dulvo::desktop
