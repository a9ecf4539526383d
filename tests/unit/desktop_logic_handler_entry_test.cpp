/*
 * Exercises the pure functions that build a desktop entry registering a URL scheme handler. They
 * cover the file and MIME names, the entry text, the two levels of escaping for the Exec value,
 * and merging the scheme into an existing MimeType list.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/logic/handler_entry.h"

namespace dulvo::desktop {
namespace {

// The file name appends "-handler.desktop" to the given base, and the MIME type prefixes
// "x-scheme-handler/" to the scheme.
TEST(HandlerEntry, NamesAndMimeType) {
  EXPECT_EQ(handler_file_name("dulvo-studio"), "dulvo-studio-handler.desktop");
  EXPECT_EQ(scheme_mime_type("dulvostudio"), "x-scheme-handler/dulvostudio");
}

TEST(HandlerEntry, NewEntryHasTheSevenLines) {
  // The Exec line carries the quoted path followed by %u, which stands for a single URL argument,
  // and every line ends in a newline.
  EXPECT_EQ(new_handler_entry("Dulvo Studio", "dulvo-studio-handler.desktop",
                              handler_exec_value("/opt/dulvo/dulvo-studio"), "x-scheme-handler/dulvostudio"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Dulvo Studio\n"
            "Exec=\"/opt/dulvo/dulvo-studio\" %u\n"
            "Terminal=false\n"
            "MimeType=x-scheme-handler/dulvostudio\n"
            "NoDisplay=true\n");
  // Without a product name the entry carries its file's name.
  EXPECT_NE(new_handler_entry("", "x-handler.desktop", "\"/x\" %u", "x-scheme-handler/a")
                .find("\nName=x-handler.desktop\n"),
            std::string::npos);
}

// Two levels: the Exec argument quoting, then the key-file string escapes.
TEST(HandlerEntry, ExecQuotesThePathAsOneArgument) {
  // Each case traces one path through both levels: exec is what Exec quoting yields, and line is
  // what escape_entry_string then writes to the file.
  struct Case {
    const char* path;
    const char* exec;  // as a key-file reader returns the value
    const char* line;  // as written in the file
  };
  // Worked example: for `/opt/a"b` the first level yields `\"` inside the quotes, and the second
  // doubles that backslash to `\\"`. A percent is doubled to %% only at the first level, while a
  // tab or newline passes the first level raw and becomes \t or \n at the second.
  const Case cases[] = {
      {"/opt/dulvo studio/run", R"("/opt/dulvo studio/run" %u)", R"("/opt/dulvo studio/run" %u)"},
      {"/opt/a\"b", R"("/opt/a\"b" %u)", R"("/opt/a\\"b" %u)"},
      {"/opt/a`b", R"("/opt/a\`b" %u)", R"("/opt/a\\`b" %u)"},
      {"/opt/$HOME", R"("/opt/\$HOME" %u)", R"("/opt/\\$HOME" %u)"},
      {"/opt/a\\b", R"("/opt/a\\b" %u)", R"("/opt/a\\\\b" %u)"},
      {"/opt/100%/run", R"("/opt/100%%/run" %u)", R"("/opt/100%%/run" %u)"},
      {"/opt/a\tb", "\"/opt/a\tb\" %u", R"("/opt/a\tb" %u)"},
      {"/opt/a\nb", "\"/opt/a\nb\" %u", R"("/opt/a\nb" %u)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handler_exec_value(c.path), c.exec) << c.path;
    EXPECT_EQ(escape_entry_string(handler_exec_value(c.path)), c.line) << c.path;
  }
  // Only a leading space becomes \s; the trailing one is written as is.
  EXPECT_EQ(escape_entry_string(" lead and trail "), "\\slead and trail ");
  EXPECT_EQ(escape_entry_string("a\rb"), "a\\rb");
}

// The merge puts the new type first, keeps the other non-empty pieces in order, drops empty ones,
// and ends with ";". It returns nullopt when the type is already an exact piece.
TEST(HandlerEntry, MimeTypeMerge) {
  const std::string mime = "x-scheme-handler/dulvostudio";
  struct Case {
    const char* existing;
    std::optional<std::string> merged;
  };
  const Case cases[] = {
      {"", "x-scheme-handler/dulvostudio;"},
      {"x-scheme-handler/other;", "x-scheme-handler/dulvostudio;x-scheme-handler/other;"},
      {"x-scheme-handler/other", "x-scheme-handler/dulvostudio;x-scheme-handler/other;"},
      {"a;;b;", "x-scheme-handler/dulvostudio;a;b;"},
      {"x-scheme-handler/dulvostudio", std::nullopt},
      {"x-scheme-handler/dulvostudio;", std::nullopt},
      {"text/plain;x-scheme-handler/dulvostudio;image/png", std::nullopt},
      // Only an exact piece counts.
      {"X-Scheme-Handler/DulvoStudio;", "x-scheme-handler/dulvostudio;X-Scheme-Handler/DulvoStudio;"},
      {" x-scheme-handler/dulvostudio;", "x-scheme-handler/dulvostudio; x-scheme-handler/dulvostudio;"},
  };
  for (const Case& c : cases) EXPECT_EQ(merged_mime_types(c.existing, mime), c.merged) << c.existing;
}

}  // namespace
}  // namespace dulvo::desktop
