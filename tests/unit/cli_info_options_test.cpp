#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/info_options.h"
#include "cli/version.h"
#include "context/app_config.h"

namespace {

using dulvo::cli::InfoRequest;

struct RequestCase {
  const char* name;
  std::vector<std::string_view> args;
  std::optional<InfoRequest> expected;
};

class InfoRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(InfoRequestTest, PicksTheFirstExactOptionAfterTheProgramPath) {
  EXPECT_EQ(dulvo::cli::info_request(GetParam().args), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, InfoRequestTest,
    ::testing::Values(
        RequestCase{"none", {}, std::nullopt},
        RequestCase{"program_only", {"dulvo-studio"}, std::nullopt},
        RequestCase{"help", {"dulvo-studio", "--help"}, InfoRequest::Help},
        RequestCase{"short_help", {"dulvo-studio", "-h"}, InfoRequest::Help},
        RequestCase{"version", {"dulvo-studio", "--version"}, InfoRequest::Version},
        RequestCase{"short_version", {"dulvo-studio", "-V"}, InfoRequest::Version},
        RequestCase{"after_hidden", {"dulvo-studio", "--hidden", "--help"}, InfoRequest::Help},
        RequestCase{"first_wins", {"dulvo-studio", "-V", "--help"}, InfoRequest::Version},
        // The program path is never an option, whatever it is called.
        RequestCase{"program_path", {"--help"}, std::nullopt},
        // Whole arguments only: links and look-alikes stay the program's.
        RequestCase{"link", {"dulvo-studio", "dulvostudio://auth?code=--help"}, std::nullopt},
        RequestCase{"with_value", {"dulvo-studio", "--help=all"}, std::nullopt},
        RequestCase{"capitals", {"dulvo-studio", "--HELP"}, std::nullopt},
        RequestCase{"lower_v", {"dulvo-studio", "-v"}, std::nullopt},
        RequestCase{"blank", {"dulvo-studio", " --version"}, std::nullopt},
        RequestCase{"unknown", {"dulvo-studio", "--verbose"}, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(InfoText, VersionIsTheProductNameAndTheBuiltInVersion) {
  EXPECT_EQ(dulvo::cli::PROGRAM_VERSION, dulvo::context::APP_VERSION);
  EXPECT_EQ(dulvo::cli::version_text(), "Dulvo Studio " + std::string(dulvo::context::APP_VERSION) + "\n");
}

TEST(InfoText, HelpNamesTheOptionsTheLinkAndTheFilesInEightyColumns) {
  const std::string_view help = dulvo::cli::help_text();
  EXPECT_TRUE(help.starts_with("Usage: dulvo-studio "));
  for (std::string_view part : {"--hidden", "-h, --help", "-V, --version", "dulvostudio:", "Files:",
                                "art.dulvopelke.studio", "standard error"}) {
    EXPECT_NE(help.find(part), std::string_view::npos) << part;
  }
  std::istringstream lines{std::string(help)};
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

std::string read_all(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

TEST(AnswerInfoRequest, WritesTheAnswerAndSucceeds) {
  struct Case {
    std::vector<const char*> argv;
    std::string expected;
  };
  for (const Case& c : {Case{{"dulvo-studio", "--help"}, std::string(dulvo::cli::help_text())},
                        Case{{"dulvo-studio", "-V"}, dulvo::cli::version_text()}}) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(dulvo::cli::answer_info_request(static_cast<int>(c.argv.size()), c.argv.data(), out), 0);
    EXPECT_EQ(read_all(out), c.expected);
    std::fclose(out);
  }
}

TEST(AnswerInfoRequest, LeavesOtherArgumentsAndWritesNothing) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  const char* argv[] = {"dulvo-studio", "--hidden", "dulvostudio://auth?code=1"};
  EXPECT_EQ(dulvo::cli::answer_info_request(3, argv, out), std::nullopt);
  EXPECT_EQ(read_all(out), "");
  std::fclose(out);
}

TEST(AnswerInfoRequest, AnAnswerThatCannotBeWrittenFails) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  const char* argv[] = {"dulvo-studio", "--version"};
  EXPECT_EQ(dulvo::cli::answer_info_request(2, argv, full), 1);
  std::fclose(full);
}

}  // namespace
