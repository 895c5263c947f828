/*
 * Measures how deeply JSON text nests without building a tree. One way is a plain scan over
 * brackets; the other runs the parser with a handler that keeps a depth and an optional budget,
 * stops the parse by returning false and leaves a flag that tells why.
 */
#include "util/json_depth.hpp"

#include <nlohmann/json.hpp>

namespace tk {

namespace {

// Counts the depth of the parser's events and stops it past the limit.
class DepthCounter : public nlohmann::json_sax<nlohmann::json> {
 public:
  DepthCounter(std::size_t limit, std::size_t* container_budget) : limit_(limit), budget_(container_budget) {}

  bool too_deep() const { return too_deep_; }
  bool too_many() const { return too_many_; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool key(string_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  // Returning false with neither flag set is what check_json reports as invalid.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // The budget is charged before the depth is tested, so a container refused for its depth has
  // still used one. The counter belongs to the caller and keeps its reduced value after the check.
  bool enter() {
    if (budget_ != nullptr) {
      if (*budget_ == 0) {
        too_many_ = true;
        return false;
      }
      --*budget_;
    }
    if (++depth_ <= limit_) return true;
    too_deep_ = true;
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }

  std::size_t limit_;
  std::size_t* budget_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  bool too_many_ = false;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

bool json_nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        // With a limit of 1, "[[" returns true at the second bracket, without reading on.
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // A stray closing bracket must not take the unsigned depth below 0, where it would wrap to
        // a huge value.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

JsonCheck check_json(std::string_view text, std::size_t limit, std::size_t* container_budget) {
  DepthCounter counter(limit, container_budget);
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &counter);
  // The flags come first, because a parse stopped by the handler also returns false and would look
  // like bad syntax.
  if (counter.too_deep()) return JsonCheck::too_deep;
  if (counter.too_many()) return JsonCheck::too_many;
  return parsed ? JsonCheck::valid : JsonCheck::invalid;
}

std::string_view json_value_text(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

}  // namespace tk
