// The embedded page script is its source file, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "shell/page_script.h"

namespace {

std::string read_source() {
  std::ifstream in(DULVO_PAGE_SCRIPT_SOURCE, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(PageScriptEmbed, IsTheSourceByteForByte) {
  const std::string source = read_source();
  ASSERT_FALSE(source.empty()) << "cannot read " << DULVO_PAGE_SCRIPT_SOURCE;
  EXPECT_EQ(dulvo::shell::page_script(), source);
}

TEST(PageScriptEmbed, KeepsTheUtf8OfTheBanner) {
  // U+2014 between two spaces, then the start of the Arabic text after it.
  EXPECT_NE(dulvo::shell::page_script().find("\x20\xe2\x80\x94\x20\xd8\xb3"), std::string::npos);
  EXPECT_EQ(dulvo::shell::page_script().find('\0'), std::string::npos);
}

}  // namespace
