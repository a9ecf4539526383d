// The constructor string parser: splits a shorthand like "https://example.com/*" into the
// components of an init, working on lenient tokens so that pattern syntax ("{...}", ":name",
// "(...)") never reads as a URL delimiter.
#include <cstddef>
#include <string>
#include <vector>

#include "url/url_pattern.h"
#include "url/url_pattern_internal.h"

namespace dulvo::url {
namespace {

using pattern_internal::Token;
using pattern_internal::TokenType;

enum class State {
  Init,
  Protocol,
  Authority,
  Username,
  Password,
  Hostname,
  Port,
  Pathname,
  Search,
  Hash,
  Done
};

class ConstructorStringParser {
 public:
  ConstructorStringParser(std::string_view input, std::vector<Token> token_list)
      : input_(input), token_list_(std::move(token_list)) {}

  Result<UrlPatternInit> run() {
    while (token_index_ < token_list_.size()) {
      token_increment_ = 1;
      if (token_list_[token_index_].type == TokenType::End) {
        if (state_ == State::Init) {
          // No protocol terminator: a relative pattern, starting with a pathname, search or hash.
          rewind();
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::Authority) {
          // No "@": no username or password.
          rewind_and_set_state(State::Hostname);
          token_index_ += token_increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      if (is_group_open()) {
        // Component boundaries never lie inside "{...}".
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::Init:
          if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
          break;
        case State::Protocol:
          if (is_protocol_suffix()) {
            if (Status s = compute_protocol_matches_a_special_scheme_flag(); !s) return Error{s.error()};
            State next_state = State::Pathname;
            std::size_t skip = 1;
            if (next_is_authority_slashes()) {
              next_state = State::Authority;
              skip = 3;
            } else if (protocol_matches_a_special_scheme_flag_) {
              next_state = State::Authority;
            }
            change_state(next_state, skip);
          }
          break;
        case State::Authority:
          if (is_an_identity_terminator()) {
            rewind_and_set_state(State::Username);
          } else if (is_a_pathname_start() || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::Hostname);
          }
          break;
        case State::Username:
          if (is_a_password_prefix()) {
            change_state(State::Password, 1);
          } else if (is_an_identity_terminator()) {
            change_state(State::Hostname, 1);
          }
          break;
        case State::Password:
          if (is_an_identity_terminator()) change_state(State::Hostname, 1);
          break;
        case State::Hostname:
          if (is_an_ipv6_open()) {
            ++hostname_ipv6_bracket_depth_;
          } else if (is_an_ipv6_close()) {
            --hostname_ipv6_bracket_depth_;
          } else if (is_a_port_prefix() && hostname_ipv6_bracket_depth_ == 0) {
            change_state(State::Port, 1);
          } else if (is_a_pathname_start()) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Port:
          if (is_a_pathname_start()) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Pathname:
          if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Search:
          if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Hash:
        case State::Done:
          break;
      }
      token_index_ += token_increment_;
    }
    // A hostname without a port means the default port, not any port.
    if (result_.hostname && !result_.port) result_.port = std::string();
    return std::move(result_);
  }

 private:
  std::optional<std::string>* component(State state) {
    switch (state) {
      case State::Protocol:
        return &result_.protocol;
      case State::Username:
        return &result_.username;
      case State::Password:
        return &result_.password;
      case State::Hostname:
        return &result_.hostname;
      case State::Port:
        return &result_.port;
      case State::Pathname:
        return &result_.pathname;
      case State::Search:
        return &result_.search;
      case State::Hash:
        return &result_.hash;
      case State::Init:
      case State::Authority:
      case State::Done:
        break;
    }
    return nullptr;
  }

  void change_state(State new_state, std::size_t skip) {
    if (std::optional<std::string>* slot = component(state_); slot != nullptr)
      *slot = make_a_component_string();
    if (state_ != State::Init && new_state != State::Done) {
      const bool before_hostname = state_ == State::Protocol || state_ == State::Authority ||
                                   state_ == State::Username || state_ == State::Password;
      const bool before_pathname = before_hostname || state_ == State::Hostname || state_ == State::Port;
      if (before_hostname &&
          (new_state == State::Port || new_state == State::Pathname || new_state == State::Search ||
           new_state == State::Hash) &&
          !result_.hostname) {
        result_.hostname = std::string();
      }
      if (before_pathname && (new_state == State::Search || new_state == State::Hash) && !result_.pathname) {
        result_.pathname = protocol_matches_a_special_scheme_flag_ ? "/" : "";
      }
      if ((before_pathname || state_ == State::Pathname) && new_state == State::Hash && !result_.search) {
        result_.search = std::string();
      }
    }
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }

  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  const Token& get_a_safe_token(std::size_t index) const {
    if (index < token_list_.size()) return token_list_[index];
    return token_list_.back();  // the end token
  }

  bool is_a_non_special_pattern_char(std::size_t index, std::string_view value) const {
    const Token& token = get_a_safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }

  bool is_protocol_suffix() const { return is_a_non_special_pattern_char(token_index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_a_non_special_pattern_char(token_index_ + 1, "/") &&
           is_a_non_special_pattern_char(token_index_ + 2, "/");
  }
  bool is_an_identity_terminator() const { return is_a_non_special_pattern_char(token_index_, "@"); }
  bool is_a_password_prefix() const { return is_a_non_special_pattern_char(token_index_, ":"); }
  bool is_a_port_prefix() const { return is_a_non_special_pattern_char(token_index_, ":"); }
  bool is_a_pathname_start() const { return is_a_non_special_pattern_char(token_index_, "/"); }
  bool is_hash_prefix() const { return is_a_non_special_pattern_char(token_index_, "#"); }
  bool is_an_ipv6_open() const { return is_a_non_special_pattern_char(token_index_, "["); }
  bool is_an_ipv6_close() const { return is_a_non_special_pattern_char(token_index_, "]"); }
  bool is_group_open() const { return token_list_[token_index_].type == TokenType::Open; }
  bool is_group_close() const { return token_list_[token_index_].type == TokenType::Close; }

  bool is_search_prefix() const {
    if (is_a_non_special_pattern_char(token_index_, "?")) return true;
    if (token_list_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    // A "?" after a group is its modifier, not the start of a search.
    const TokenType previous = get_a_safe_token(token_index_ - 1).type;
    return previous != TokenType::Name && previous != TokenType::Regexp && previous != TokenType::Close &&
           previous != TokenType::Asterisk;
  }

  std::string make_a_component_string() const {
    const Token& token = token_list_[token_index_];
    const std::size_t component_start_input_index = get_a_safe_token(component_start_).index;
    const std::size_t end_index = token.index;
    if (end_index <= component_start_input_index) return std::string();
    return std::string(input_.substr(component_start_input_index, end_index - component_start_input_index));
  }

  Status compute_protocol_matches_a_special_scheme_flag() {
    const std::string protocol_string = make_a_component_string();
    Result<pattern_internal::Component> protocol_component = pattern_internal::Component::compile(
        protocol_string, pattern_internal::canonicalize_protocol, pattern_internal::default_options());
    if (!protocol_component) return Error{protocol_component.error()};
    if (pattern_internal::protocol_component_matches_a_special_scheme(*protocol_component)) {
      protocol_matches_a_special_scheme_flag_ = true;
    }
    return Ok{};
  }

  std::string_view input_;
  std::vector<Token> token_list_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  std::ptrdiff_t hostname_ipv6_bracket_depth_ = 0;  // an unbalanced "]" makes it negative
  bool protocol_matches_a_special_scheme_flag_ = false;
  State state_ = State::Init;
};

}  // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
  const std::string text = pattern_internal::is_valid_utf8(input)
                               ? std::string(input)
                               : pattern_internal::to_scalar_value_string(input);
  Result<std::vector<Token>> token_list =
      pattern_internal::tokenize(text, pattern_internal::TokenizePolicy::Lenient);
  if (!token_list) return Error{token_list.error()};
  return ConstructorStringParser(text, std::move(token_list.value())).run();
}

}  // namespace dulvo::url
