// The URL parser against Node's built-in WHATWG URL parser, and its own fixed cases.
#include "links/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace tessel::url {
namespace {

using json = nlohmann::json;

// Runs the case generator under node and returns its JSON answer.
json node_cases() {
  const std::string cmd = std::string("node '") + TESSEL_SOURCE_DIR + "/tests/native/url_cases.mjs'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return nullptr;
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) return nullptr;
  return json::parse(out, nullptr, false);
}

std::string show(const std::string& s) { return json(s).dump(); }

// Hosts that IDNA2008 (libidn2's label rules) refuses while browsers accept them: symbols
// and emoji, "--" in the third and fourth place of a label, a label starting with a hyphen, an
// A-label that is no valid Punycode, a label that breaks the Bidi rule. Refusing them only
// ever keeps a link closed.
bool stricter_on_purpose(const std::string& input) {
  static const char* const kInputs[] = {
      "https://\u2603.com", "https://ab--\u00fc.com", "https://-\u00fc.com", "https://xn--zz-",
      "https://-\u00fc_{}\\{^[\u00df<.",
      "https://\u0661.\u0662",  // labels of Arabic-Indic digits alone break the Bidi rule
  };
  for (const char* s : kInputs)
    if (input == s) return true;
  return false;
}

// A host with an A-label that keeps ASCII symbols other than "_" (what a non-ASCII label with
// symbols turns into without the STD3 rules): libidn2 cannot decode it again, so it is refused
// on purpose.
bool symbol_in_a_label(const std::string& hostname) {
  std::size_t start = 0;
  while (start <= hostname.size()) {
    std::size_t end = hostname.find('.', start);
    if (end == std::string::npos) end = hostname.size();
    const std::string label = hostname.substr(start, end - start);
    if (label.rfind("xn--", 0) == 0) {
      for (char ch : label)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_')) return true;
    }
    start = end + 1;
  }
  return false;
}

TEST(UrlParser, AgreesWithNode) {
  const json cases = node_cases();
  ASSERT_TRUE(cases.is_array()) << "node did not run the case generator";
  ASSERT_GT(cases.size(), 3000u);
  int accepted = 0;
  for (const auto& c : cases) {
    const std::string input = c["input"].get<std::string>();
    const auto u = parse(input);
    if (!c["ok"].get<bool>()) {
      EXPECT_FALSE(u.has_value()) << "node rejects " << show(input) << " but we read " << u->href();
      continue;
    }
    ++accepted;
    if (stricter_on_purpose(input) || symbol_in_a_label(c["hostname"].get<std::string>())) {
      EXPECT_FALSE(u.has_value()) << show(input);
      continue;
    }
    if (!u) {
      ADD_FAILURE() << "node accepts " << show(input) << " as " << c["href"];
      continue;
    }
    EXPECT_EQ(u->scheme + ":", c["protocol"].get<std::string>()) << show(input);
    EXPECT_EQ(u->username, c["username"].get<std::string>()) << show(input);
    EXPECT_EQ(u->password, c["password"].get<std::string>()) << show(input);
    EXPECT_EQ(u->hostname(), c["hostname"].get<std::string>()) << show(input);
    EXPECT_EQ(u->port ? std::to_string(*u->port) : "", c["port"].get<std::string>()) << show(input);
    EXPECT_EQ(u->href(), c["href"].get<std::string>()) << show(input);
  }
  EXPECT_GT(accepted, 1000);
}

}  // namespace
}  // namespace tessel::url
