#include "signin/signin_return.h"

#include <nlohmann/json.hpp>

namespace dulvo::signin {
namespace {

using json = nlohmann::json;

// Accepts exactly one array of strings; any other event ends the parse at once, so a payload of
// any size or depth is never built up.
class PayloadReader final : public nlohmann::json_sax<json> {
 public:
  std::vector<std::string> texts;
  bool closed = false;

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool string(string_t& value) override {
    if (!open_ || closed) return false;
    texts.push_back(std::move(value));
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  bool start_array(std::size_t) override {
    if (open_) return false;
    open_ = true;
    return true;
  }
  bool end_array() override {
    closed = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool open_ = false;
};

}  // namespace

std::optional<std::vector<url::Url>> read_deep_link_payload(std::string_view payload) {
  if (payload.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;  // not part of a JSON text
  PayloadReader reader;
  if (!json::sax_parse(payload, &reader, json::input_format_t::json, true, false) || !reader.closed) {
    return std::nullopt;
  }
  std::vector<url::Url> urls;
  urls.reserve(reader.texts.size());
  for (const std::string& text : reader.texts) {
    auto parsed = url::parse(text);
    if (!parsed) return std::nullopt;
    urls.push_back(std::move(parsed.value()));
  }
  return urls;
}

std::optional<std::string> signin_link_code(const url::Url& link) {
  if (link.scheme != SIGNIN_LINK_SCHEME) return std::nullopt;
  // The parser keeps the letter case of a non-special URL's host: "AUTH" is another host.
  const std::optional<std::string> host = url::host_text(link);
  if (!host || *host != SIGNIN_LINK_HOST) return std::nullopt;
  for (auto& [key, value] : url::query_params(link)) {
    if (key == CODE_KEY) return std::move(value);
  }
  return std::nullopt;
}

Result<url::Url> exchange_url(const url::Url& home_url, std::string_view code, std::string_view verifier) {
  Result<url::Url> exchange = url::join_url(home_url, EXCHANGE_PATH);
  if (!exchange) return exchange;
  url::append_query_param(*exchange, CODE_KEY, code);
  url::append_query_param(*exchange, VERIFIER_KEY, verifier);
  return exchange;
}

}  // namespace dulvo::signin
