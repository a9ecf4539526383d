/*
 * Builds the strings of the scheme-handler desktop entry: the MIME type, the file name, the quoted
 * Exec value, escaped key-file values, a whole new entry and a merged MimeType list. Values pass
 * through two layers: handler_exec_value quotes the path for Exec, then new_handler_entry escapes
 * that with escape_entry_string, so a path a\b becomes "a\\b" %u and is written as "a\\\\b" %u.
 */
#include "desktop/logic/handler_entry.h"

#include <vector>

namespace dulvo::desktop {
namespace {

// Keeps empty pieces, including those before the first and after the last separator: "a;;b;" gives
// "a", "", "b", "", and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

}  // namespace

std::string scheme_mime_type(std::string_view scheme) { return "x-scheme-handler/" + std::string(scheme); }

std::string handler_file_name(std::string_view executable_name) {
  return std::string(executable_name) + "-handler.desktop";
}

std::string quoted_exec_argument(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
      case '`':
      case '$':
      case '\\':
        out += '\\';
        out += c;
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::string handler_exec_value(std::string_view program_path) {
  return quoted_exec_argument(program_path) + " %u";
}

std::string escape_entry_string(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Only a blank at index 0 becomes \s; later blanks pass through, so "  x" gives "\s x".
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string new_handler_entry(std::string_view product_name, std::string_view file_name,
                              std::string_view exec_value, std::string_view mime_type) {
  std::string entry = "[Desktop Entry]\nType=Application\nName=";
  entry += escape_entry_string(product_name.empty() ? file_name : product_name);
  entry += "\nExec=";
  entry += escape_entry_string(exec_value);
  entry += "\nTerminal=false\nMimeType=";
  entry += escape_entry_string(mime_type);
  entry += "\nNoDisplay=true\n";
  return entry;
}

std::optional<std::string> merged_mime_types(std::string_view existing, std::string_view mime_type) {
  const std::vector<std::string_view> pieces = split(existing, ';');
  for (std::string_view piece : pieces) {
    if (piece == mime_type) return std::nullopt;
  }
  // The new type goes first and empty pieces are dropped: "text/html;;" merged with
  // "x-scheme-handler/a" gives "x-scheme-handler/a;text/html;".
  std::string merged(mime_type);
  merged += ';';
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    merged += piece;
    merged += ';';
  }
  return merged;
}

}  // namespace dulvo::desktop
