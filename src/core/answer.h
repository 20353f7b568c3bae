#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <variant>

namespace tessel {

using json = nlohmann::json;

// What a command hands back: one JSON value, or exactly one failure text.
// Subsystems return it; nothing throws across the command table.
class Answer {
 public:
  static Answer ok(json value = nullptr) { return Answer(std::move(value)); }
  static Answer fail(std::string text) { return Answer(Failure{std::move(text)}); }

  bool is_ok() const { return std::holds_alternative<json>(v_); }
  const json& value() const { return std::get<json>(v_); }
  const std::string& error() const { return std::get<Failure>(v_).text; }

  // {"ok":true,"value":...} or {"ok":false,"error":"..."}
  json envelope() const {
    if (is_ok()) return json{{"ok", true}, {"value", value()}};
    return json{{"ok", false}, {"error", error()}};
  }

 private:
  struct Failure {
    std::string text;
  };
  explicit Answer(json v) : v_(std::move(v)) {}
  explicit Answer(Failure f) : v_(std::move(f)) {}
  std::variant<json, Failure> v_;
};

}  // namespace tessel
