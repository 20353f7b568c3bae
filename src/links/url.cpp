/*
 * Turns text into a normalized Url and back into a string. parse cleans the input and runs a state
 * machine over it, one byte at a time, filling the Url's fields as each part ends. Host text goes
 * through parse_host, which picks the IPv6, opaque or domain route and reads a domain ending in a
 * number as IPv4. Every failure comes back as an empty optional, and no partly filled Url leaves
 * parse. href joins the stored parts without encoding them again, so the fields must already hold
 * their serialized form.
 */
#include "links/url.h"

#include "core/text.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace tessel::url {

namespace {

// Lies outside 0..255, so the end of the input can't be confused with a NUL byte in it; bytes are
// cast to unsigned char before they are compared.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only meaningful for a character that is_hex accepts, which callers test first.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ---- percent-encode sets --------------------------------------------------------------
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// The larger sets are built on the smaller ones: Userinfo includes Path, which includes Query.
// Bytes above 0x7E are in every set, so UTF-8 text is escaped byte by byte: 0xC3 0xA9 becomes
// "%C3%A9". '%' is in none of them, so escapes already present pass through unchanged instead of
// being encoded twice.
bool in_set(unsigned char b, Set set) {
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case Set::C0:
      return false;
    case Set::Fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case Set::Query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case Set::SpecialQuery:
      return in_set(b, Set::Query) || b == '\'';
    case Set::Path:
      return in_set(b, Set::Query) || b == '?' || b == '`' || b == '{' || b == '}';
    case Set::Userinfo:
      return in_set(b, Set::Path) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
  }
  return true;
}

void encode_into(std::string& out, unsigned char b, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(b, set)) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  } else {
    out.push_back(static_cast<char>(b));
  }
}

std::string encode(std::string_view s, Set set) {
  std::string out;
  for (unsigned char b : s) encode_into(out, b, set);
  return out;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound requires both hex digits to be present, so "%4" at the end is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      // Skips the digits just used. The output is not scanned again, so "%2541" gives "%41" and
      // not "A".
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

namespace {

// For these schemes the state machine also treats a backslash as a slash, requires a host (except
// for "file"), applies the domain rules to it and gives the URL at least one path segment.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

bool forbidden_host_cp(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// '%' is refused here but not in an opaque host: a domain has already been percent-decoded, while
// an opaque host keeps its escapes.
bool forbidden_domain_cp(unsigned char c) {
  return forbidden_host_cp(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 -----------------------------------------------------------------------------
// Values saturate above 2^32 so any larger number compares as too large.
constexpr std::uint64_t kTooBig = (std::uint64_t{1} << 33);

// The prefix picks the radix: "0x1F" is 31, "010" is 8 and "10" is 10. "08" gives nothing, since 8
// is not an octal digit.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Reached for a bare "0x", which counts as zero.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char ch : s) {
    int d;
    if (radix == 16 && is_hex(ch)) d = hex_value(ch);
    else if (radix == 10 && is_digit(ch)) d = ch - '0';
    else if (radix == 8 && ch >= '0' && ch <= '7') d = ch - '0';
    else return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Capping at each digit keeps the next step below 2^38, so a number of any length can't
    // overflow the 64 bits.
    if (v > kTooBig) v = kTooBig;
  }
  return v;
}

// Yields at least one part, even for an empty string, so callers may use back() straight away. The
// parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

bool ends_in_a_number(std::string_view s) {
  auto parts = split(s, '.');
  // One trailing dot is ignored, so "1.2.3.4." is still taken for an address.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Catches labels such as "08" that parse_ipv4_number refuses. The host then goes to parse_ipv4
  // and fails there, instead of passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); }))
    return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split(s, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    // An empty part in the middle, as in "1..2", ends here as well.
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 255) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
         std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

// ---- IPv6 -----------------------------------------------------------------------------
std::optional<std::string> parse_ipv6(std::string_view in) {
  // Starts as all zeros, so pieces skipped by "::" need no further writing.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // Index of the first piece after "::", or -1 while none has been seen.
  int compress = -1;
  std::size_t p = 0;
  auto c = [&](std::size_t at) -> int {
    return at < in.size() ? static_cast<unsigned char>(in[at]) : kEof;
  };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (c(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (c(p) == ':') {
      // A second "::" would leave the number of skipped pieces undefined.
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(c(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(c(p)));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal number of an IPv4 tail, so step back
      // and read them again in base 10.
      p -= static_cast<std::size_t>(length);
      // The tail fills two pieces, so at least two must still be free.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (c(p) != kEof) {
        int v4 = -1;
        if (seen > 0) {
          if (c(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(c(p))) return std::nullopt;
        while (is_digit(c(p))) {
          const int n = c(p) - '0';
          // -1 means no digit yet. A number that starts with 0 can't go on, so "01" is refused
          // while "0" is fine.
          if (v4 == -1) v4 = n;
          else if (v4 == 0) return std::nullopt;
          else v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal bytes share one piece: 192 and then 168 give 0xC0 * 0x100 + 0xA8 = 0xC0A8.
        // The index moves on after the second and fourth byte.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    } else if (c(p) == ':') {
      ++p;
      // A single colon must be followed by another piece; in "1::" the second colon is what
      // follows, and the top of the loop handles it.
      if (c(p) == kEof) return std::nullopt;
    } else if (c(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end, last one first. For "1::2", compress is 2 and piece
    // is 3, so one swap exchanges address[2] and address[7] and leaves zeros between.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces have to be written out.
    return std::nullopt;
  }
  // Serialize: the first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // Skips the rest of the compressed run; zeros after the next non-zero piece are written
    // normally.
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // The piece before the run has already written its own colon, so one more completes "::"; at
      // the very start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    unsigned v = address[i];
    // Runs at least once, so a zero piece gives "0", and it stops at the highest non-zero digit,
    // which drops leading zeros.
    do {
      hex.insert(hex.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += hex;
    if (i != 7) out += ":";
  }
  out += "]";
  return out;
}

// ---- domains --------------------------------------------------------------------------
bool has_ace_label(std::string_view s) {
  for (auto label : split(s, '.')) {
    if (label.size() >= 4 && strings::ascii_lower(label.substr(0, 4)) == "xn--") return true;
  }
  return false;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::optional<std::string> opaque_host(std::string_view s) {
  for (unsigned char c : s)
    if (forbidden_host_cp(c)) return std::nullopt;
  return encode(s, Set::C0);
}

// ---- helpers of the state machine ---------------------------------------------------------
bool windows_drive_letter(std::string_view s) {
  // Also accepts the "C|" spelling, which the Path state rewrites to "C:" before storing it.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// Path text is never percent-decoded, so the escaped spelling of a dot has to be recognized here
// and in double_dot.
bool single_dot(std::string_view s) { return s == "." || strings::ascii_lower(s) == "%2e"; }
bool double_dot(std::string_view s) {
  const std::string l = strings::ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && normalized_windows_drive_letter(url.path[0]))
    return;
  if (!url.path.empty()) url.path.pop_back();
}

enum class State {
  SchemeStart, Scheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority,
  Authority, Host, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

// Each segment brings its own leading slash, so one empty segment gives "/" and no segments give
// an empty string.
std::string Url::pathname() const {
  if (opaque_path) return opaque;
  std::string out;
  for (const auto& seg : path) {
    out += '/';
    out += seg;
  }
  return out;
}

// Appends piece by piece: GCC 12 at -O3 reports a false -Wrestrict overlap for
// `"literal" + std::string` temporaries appended to a string.
std::string Url::href() const {
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += "@";
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without a host, a path whose first segment is empty would start with "//" and be read back
    // as an authority. With the segments "" and "x" this writes "foo:/.//x", which parses to the
    // same path.
    out += "/.";
  }
  out += pathname();
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

namespace {

// UTS #46 ToASCII of a domain through libidn2; none when it refuses the domain.
std::optional<std::string> idna_lookup(const std::string& in) {
  // The library takes a C string and would see only the part before an embedded NUL, which an
  // escape such as "%00" can produce.
  if (in.find('\0') != std::string::npos) return std::nullopt;
  uint8_t* out = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(in.c_str()), &out,
                                IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
  if (rc != IDN2_OK || out == nullptr) {
    if (out != nullptr) idn2_free(out);
    return std::nullopt;
  }
  // libidn2 allocated the buffer, so it is copied first and then released with the library's own
  // function.
  std::string result = reinterpret_cast<const char*>(out);
  idn2_free(out);
  return result;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  // An ASCII name with an "xn--" label still goes through libidn2, so that a malformed encoded
  // label is refused.
  if (is_ascii(domain) && !has_ace_label(domain)) {
    result = strings::ascii_lower(domain);
  } else {
    auto ascii = idna_lookup(std::string(domain));
    if (!ascii) return std::nullopt;
    // The host must read back as itself: libidn2 (without the STD3 rules) can encode a label
    // with ASCII symbols into an A-label that its own decoder then refuses, and a serialized URL
    // that this parser cannot read again must never leave it.
    if (*ascii != domain && has_ace_label(*ascii) && idna_lookup(*ascii) != ascii) return std::nullopt;
    result = std::move(*ascii);
  }
  if (result.empty()) return std::nullopt;
  // The check runs on the result because percent-decoding and mapping can bring in separators:
  // "a%2Fb" arrives here as "a/b" and is refused.
  for (unsigned char c : result)
    if (forbidden_domain_cp(c)) return std::nullopt;
  return result;
}

// Brackets select IPv6 for any scheme; after that `special` decides between the domain steps and
// an opaque host. The domain steps depend on their order: decode, check the UTF-8, convert to
// ASCII, then look for a number.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) return opaque_host(input);
  const std::string domain = percent_decode(input);
  // Escapes can produce any byte sequence, so the encoding is checked after decoding.
  if (!tessel::strings::is_utf8(domain)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

std::optional<Url> parse(std::string_view raw) {
  // Trim leading and trailing C0 controls and spaces; drop every tab and newline.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string input;
  input.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    const char ch = raw[i];
    if (ch != '\t' && ch != '\n' && ch != '\r') input.push_back(ch);
  }

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  // inside_brackets keeps the colons of an IPv6 address from being taken for the start of a port.
  // password_token_seen is set by the first colon in the userinfo and sends what follows to the
  // password.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && i < n) ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };

  // Runs one step past the last byte, so that the state in force sees kEof and can finish its
  // part. A state that does --p hands the same character to the next state, because the loop adds
  // one again.
  for (std::ptrdiff_t p = 0; p <= n; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(lower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          return std::nullopt;  // no scheme and no base URL
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme = buffer;
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        // Extra slashes and backslashes before the authority are skipped.
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first colon separates name and password; later ones are encoded as part of
            // the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url.password : url.username, static_cast<unsigned char>(ch),
                        Set::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, url.special());
          if (!host) return std::nullopt;
          url.host = *host;
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          --p;
          // Other schemes may have an empty host.
          if (url.special() && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, url.special());
          if (!host) return std::nullopt;
          url.host = *host;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          // A colon with no digits after it leaves the port absent.
          if (!buffer.empty()) {
            unsigned long v = 0;
            for (char d : buffer) {
              v = v * 10 + static_cast<unsigned long>(d - '0');
              // Checked at each digit, so a long run of digits stops here before the value can
              // overflow.
              if (v > 65535) return std::nullopt;
            }
            const auto def = default_port(url.scheme);
            if (def && *def == v) url.port.reset();
            else url.port = static_cast<std::uint16_t>(v);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer becomes the first path segment
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return std::nullopt;
            // For a file URL "localhost" means the same as no host.
            if (*host == "localhost") host = "";
            url.host = *host;
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (url.special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special() && c == '\\');
          if (double_dot(buffer)) {
            // A final ".." leaves an empty segment, except where nothing was left to remove
            // in a path without special meaning (as browsers' parsers serialize "foo://h/..").
            const bool was_empty = url.path.empty();
            shorten_path(url);
            if (!slash && (url.special() || !was_empty)) url.path.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            // A final "." leaves an empty segment to keep the trailing slash, so "/a/." becomes
            // "/a/". In the middle of a path it adds nothing.
            url.path.emplace_back();
          } else if (!single_dot(buffer)) {
            // Only the first segment can be a drive letter, hence the test for an empty path.
            if (url.scheme == "file" && url.path.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          // Encoding on the way in leaves '%' alone, so "%2e%2e" reaches the dot checks above
          // unchanged.
          encode_into(buffer, static_cast<unsigned char>(c), Set::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          encode_into(url.opaque, static_cast<unsigned char>(c), Set::C0);
        }
        break;

      case State::Query:
        // The query is collected raw and encoded once at its end; special schemes also escape the
        // single quote.
        if (c == '#' || c == kEof) {
          *url.query += encode(buffer, url.special() ? Set::SpecialQuery : Set::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Fragment:
        // Nothing ends a fragment but the end of the input, and a further '#' is kept as it is.
        if (c != kEof) encode_into(*url.fragment, static_cast<unsigned char>(c), Set::Fragment);
        break;
    }
  }
  return url;
}

}  // namespace tessel::url
