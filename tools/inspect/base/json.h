// JSON as every --json of the kit writes it: one escaper for strings, and a
// writer of one-line objects, {"key": value, "key": value}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ptsim::inspect {

// s as a JSON string literal: " and \ escaped, line feed, carriage return
// and tab as \n \r \t, every other byte outside printable ASCII as \u00XX
// (the bytes need not be UTF-8, so each stands for its own code point and
// the output is valid JSON whatever it is given).
std::string json_string(std::string_view s);

// An object on one line, its members in the order they are added.
class JsonObject {
 public:
  // A value already written as JSON (a number, null, an object, a list).
  JsonObject& raw(std::string_view key, std::string_view json);
  JsonObject& text(std::string_view key, std::string_view s) { return raw(key, json_string(s)); }
  JsonObject& number(std::string_view key, uint64_t n) { return raw(key, std::to_string(n)); }
  JsonObject& number(std::string_view key, int64_t n) { return raw(key, std::to_string(n)); }
  JsonObject& number(std::string_view key, int n) { return raw(key, std::to_string(n)); }
  JsonObject& boolean(std::string_view key, bool b) { return raw(key, b ? "true" : "false"); }
  // The object, closed.
  std::string str() const { return (out_.empty() ? std::string("{") : out_) + "}"; }

 private:
  std::string out_;
};

}  // namespace ptsim::inspect
