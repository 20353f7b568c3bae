// Direct-message media: the dmmedia scheme and media save, driven through `tessel-cli session`
// against a loopback upstream that honours Range, plus the pieces that need no process.
#include "dm_media/media.h"
#include "dm_media/save.h"
#include "shell/commands.h"
#include "support/cli_session.h"
#include "support/http_server.h"
#include "support/keep_alive_server.h"
#include "support/update_kit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <chrono>
#include <sstream>
#include <thread>

namespace tessel {
namespace {

using test::CliSession;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

// Three parts joined by dots, in the form of a signed token. The log tests search the output for
// the whole text and for its middle part.
const std::string kJwt = "eyJhbGciOiJIUzI1NiJ9.c2VjcmV0LXNlc3Npb24.c2lnbmF0dXJl";
// Holds a space, a slash and an ampersand, so escaping or cutting the id on its way into the
// header would show in the comparisons.
const std::string kWorkspace = "ws 1/2&x";

// Produces 5000 bytes that run through all 256 values, zero included, because 7 is odd. Treating
// the body as text would damage it visibly. Byte 0 is 3, byte 1 is 10 and byte 100 is 703 mod 256,
// which is 191, so a range shifted by one byte does not compare equal.
std::string voice_bytes() {
  std::string s(5000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

// Returns the rest of the target undecoded, further parameters included. Anything the client
// wrongly added after the identifier therefore appears in the answer.
std::string query_msg(const std::string& target) {
  const auto p = target.find("?msg=");
  return p == std::string::npos ? std::string() : target.substr(p + 5);
}

// The service's media endpoint: "voice" honours Range, a few names answer errors or
// misbehave, anything else answers 200 with "ok:" and the identifier.
HttpReply upstream(const HttpRequest& r) {
  // A request to another path gets a 500, so a wrong address fails the status checks instead of
  // looking like a missing message.
  if (r.target.rfind("/api/dm/messages/image?msg=", 0) != 0) return HttpReply::make(500, "wrong path");
  const std::string msg = query_msg(r.target);
  if (msg == "voice") {
    static const std::string body = voice_bytes();
    std::smatch m;
    const std::string range = r.header("range");
    // Accepts one range with a start and an optional end. A missing or different header falls
    // through to the full answer with status 200.
    static const std::regex re(R"(bytes=(\d+)-(\d*))");
    if (std::regex_match(range, m, re)) {
      const std::size_t a = std::stoul(m[1]);
      // An open or overlong end is moved to the last byte. For "bytes=4990-" that gives a = 4990
      // and b = 4999, and the body below is b - a + 1 = 10 bytes long. The start is not checked,
      // so tests have to ask for one inside the 5000 bytes.
      const std::size_t b = m[2].length() ? std::min<std::size_t>(std::stoul(m[2]), body.size() - 1) : body.size() - 1;
      return HttpReply::make(206, body.substr(a, b - a + 1),
                             {{"Cache-Control", "private, max-age=60"},
                              {"Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" +
                                                    std::to_string(body.size())},
                              {"ETag", "\"v1\""},
                              {"Content-Type", "audio/mp4"}});
    }
    return HttpReply::make(200, body, {{"Content-Type", "audio/mp4"}, {"Cache-Control", "private, max-age=60"}});
  }
  if (msg == "e401") return HttpReply::make(401, R"({"error":"expired"})", {{"Content-Type", "application/json"}});
  if (msg == "e403") return HttpReply::make(403, "not a member", {{"Content-Type", "text/plain"}});
  if (msg == "e404") return HttpReply::make(404, "no such message");
  // Announces 100 bytes, sends ten and ends, which the client has to notice as a broken body.
  if (msg == "cut") return HttpReply::bytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
  // The control byte sits in a header that would normally be copied into the page's answer.
  if (msg == "ctl") return HttpReply::make(200, "x", {{"Content-Type", "audio/mp4\x01"}});
  if (msg == "hang") return HttpReply::never();
  return HttpReply::make(200, "ok:" + msg, {{"Content-Type", "text/plain"}});
}

// Decodes the body field of a session answer. Input outside the alphabet gives a marker text
// instead of an exception, so the comparison fails with something readable.
std::string from_base64(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    const auto v = chars.find(c);
    if (v == std::string::npos) return "<bad base64>";
    // Adds six bits per character. The buffer is never cleared: being unsigned it just drops old
    // bits at the top, and only the low ones are read. For "TQ==" the values 19 and 16 give 1232
    // with 12 bits held; shifting right by 4 yields 77, the letter M, and the padding ends the
    // loop.
    buf = (buf << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buf >> bits) & 0xFF));
    }
  }
  return out;
}

// Keeps the lines that begin with the media tag, in the order they were written, out of everything
// the program printed to standard error.
std::vector<std::string> media_lines(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[dmmedia]", 0) == 0) out.push_back(line);
  }
  return out;
}

// Compares whole lines, so text added after an expected message counts as a difference.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A session of tessel-cli pointed at the upstream, with media logging on.
struct MediaSession {
  // Declared before the session and so destroyed after it: the upstream is there for as long as
  // the program may send requests.
  HttpServer server{upstream};
  std::unique_ptr<CliSession> cli;

  explicit MediaSession(std::vector<std::string> extra = {},
                        std::optional<std::string> log = std::string("1")) {
    std::vector<std::string> options = {"--service-origin", server.origin()};
    options.insert(options.end(), extra.begin(), extra.end());
    // An empty optional stands for a variable that is not set at all, which the log switch treats
    // differently from an empty value.
    cli = std::make_unique<CliSession>(options, std::vector<std::pair<std::string, std::optional<std::string>>>{
                                                    {"TESSEL_MEDIA_LOG", log}});
  }
  // Stores the credentials in the running program, and a later call replaces them. The ASSERT
  // lines leave this function only; a test that called it goes on, with the failure recorded.
  void sign_in(const std::string& jwt = kJwt, const std::string& ws = kWorkspace) {
    const auto a = cli->command("dm_media_auth", {{"jwt", jwt}, {"workspaceId", ws}});
    ASSERT_EQ(a.value("ok", false), true) << a.dump();
    ASSERT_TRUE(a["value"].is_null());
  }
  // Sends one request for the scheme and waits for its answer, a JSON object with status, headers
  // and bodyBase64.
  json media(const std::string& url, json headers = json::object()) {
    return cli->call({{"scheme", "dmmedia"}, {"url", url}, {"headers", std::move(headers)}});
  }
};

// ---- the scheme ------------------------------------------------------------------------

TEST(DmMediaScheme, ServesBodiesAndRangesWithCredentials) {
  MediaSession s;
  s.sign_in();
  const std::string voice = voice_bytes();
  struct Case {
    std::string url;
    json headers;
    int status;
    std::string body;
    std::string content_range;  // empty: none expected
    std::string allow_origin;
  };
  // Both spellings of the address lead to the same message, and the range header is found in
  // either case. The allowed origin is the request's own Origin if it has one and a star
  // otherwise. The range 0-0 asks for one byte, not for none.
  const Case cases[] = {
      {"dmmedia://localhost/voice", json::object(), 200, voice, "", "*"},
      {"http://dmmedia.localhost/voice", json::object(), 200, voice, "", "*"},
      {"dmmedia://localhost/voice", {{"Range", "bytes=100-199"}}, 206, voice.substr(100, 100),
       "bytes 100-199/5000", "*"},
      {"http://dmmedia.localhost/voice", {{"range", "bytes=4990-"}}, 206, voice.substr(4990), "bytes 4990-4999/5000",
       "*"},
      {"dmmedia://localhost/voice", {{"Origin", "tessel://app"}, {"Range", "bytes=0-0"}}, 206, voice.substr(0, 1),
       "bytes 0-0/5000", "tessel://app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.headers.dump());
    const json a = s.media(c.url, c.headers);
    EXPECT_EQ(a["status"], c.status);
    EXPECT_EQ(from_base64(a["bodyBase64"]), c.body);
    const json& h = a["headers"];
    EXPECT_EQ(h["Access-Control-Allow-Origin"], c.allow_origin);
    EXPECT_EQ(h["Accept-Ranges"], "bytes");
    EXPECT_EQ(h["Content-Type"], "audio/mp4");
    // The length is that of the part sent, so the range 100-199 gives 100 and not the 5000 of the
    // whole recording.
    EXPECT_EQ(h["Content-Length"], std::to_string(c.body.size()));
    EXPECT_EQ(h["Cache-Control"], "private, max-age=60");
    if (c.content_range.empty()) {
      EXPECT_FALSE(h.contains("Content-Range"));
    } else {
      EXPECT_EQ(h["Content-Range"], c.content_range);
    }
    // The upstream sends an ETag with its partial answers; headers outside the small set passed on
    // are dropped.
    EXPECT_FALSE(h.contains("ETag"));
  }
  // Each request carried the credentials and passed the range on unchanged.
  const auto reqs = s.server.requests();
  // Requests are matched with the rows by position below, so the counts have to agree before
  // anything is indexed.
  ASSERT_EQ(reqs.size(), std::size(cases));
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].method, "GET");
    EXPECT_EQ(reqs[i].target, "/api/dm/messages/image?msg=voice");
    EXPECT_EQ(reqs[i].header("authorization"), "Bearer " + kJwt);
    EXPECT_EQ(reqs[i].header("x-workspace-id"), kWorkspace);
    // The rows spell the header in two ways, so both are tried. A row without a range expects an
    // empty text, meaning that no range was made up for it.
    EXPECT_EQ(reqs[i].header("range"), cases[i].headers.contains("Range") ? cases[i].headers["Range"].get<std::string>()
                                        : cases[i].headers.value("range", ""));
  }
  s.cli->finish();
}

TEST(DmMediaScheme, ServiceErrorsPassThroughAndFailuresAnswer502) {
  MediaSession s;
  s.sign_in();
  struct Case {
    std::string id;
    int status;
    std::string body;
    std::string content_type;
  };
  // Errors the service answers keep their status, body and content type, so the page can tell an
  // expired session from a missing message. The 502 rows are those where no usable answer could be
  // built.
  const Case cases[] = {
      {"e401", 401, R"({"error":"expired"})", "application/json"},
      {"e403", 403, "not a member", "text/plain"},
      {"e404", 404, "no such message", ""},
      {"cut", 502, "", ""},  // the body ends before its announced length
      {"ctl", 502, "", ""},  // a header that cannot go into an answer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const json a = s.media("dmmedia://localhost/" + c.id, {{"Origin", "tessel://app"}});
    EXPECT_EQ(a["status"], c.status);
    EXPECT_EQ(from_base64(a["bodyBase64"]), c.body);
    EXPECT_EQ(a["headers"]["Access-Control-Allow-Origin"], "tessel://app");
    if (c.status == 502) {
      // The one header is the allowed origin checked above. Nothing of the failed upstream answer
      // is kept, neither its type nor its length.
      EXPECT_EQ(a["headers"].size(), 1u) << a["headers"].dump();
    } else {
      EXPECT_EQ(a["headers"]["Accept-Ranges"], "bytes");
      EXPECT_EQ(a["headers"]["Content-Length"], std::to_string(c.body.size()));
      EXPECT_EQ(a["headers"].value("Content-Type", ""), c.content_type);
    }
  }
  const auto lines = media_lines(s.cli->finish());
  // The text "no such message" has 15 characters, and a dash stands for a header that was not
  // there.
  EXPECT_TRUE(has_line(lines, "[dmmedia] e404 req-range=- → 404 content-range=- bytes=15"));
  EXPECT_TRUE(has_line(lines, "[dmmedia] cut body error: error decoding response body"));
  // The log shows the service's own status 200 although the page received a 502: the line
  // describes what came in, not what was made of it.
  EXPECT_TRUE(has_line(lines, "[dmmedia] ctl req-range=- → 200 content-range=- bytes=1"));
}

TEST(DmMediaScheme, UnreachableServiceAnswers502) {
  // A port on which nothing listens, so the connection itself fails and no status ever arrives.
  const std::string origin = "http://127.0.0.1:" + std::to_string(test::closed_port());
  CliSession cli({"--service-origin", origin}, {{"TESSEL_MEDIA_LOG", "1"}});
  cli.command("dm_media_auth", {{"jwt", kJwt}, {"workspaceId", kWorkspace}});
  const json plain = cli.call({{"scheme", "dmmedia"}, {"url", "dmmedia://localhost/voice"}, {"headers", json::object()}});
  // The quotes inside the range are there for the log, which prints the value as a quoted text and
  // has to escape them.
  const json ranged = cli.call(
      {{"scheme", "dmmedia"}, {"url", "dmmedia://localhost/voice"}, {"headers", {{"Range", "bytes=\"0\"-1"}}}});
  for (const json& a : {plain, ranged}) {
    EXPECT_EQ(a["status"], 502);
    EXPECT_EQ(a["bodyBase64"], "");
    // The answer carries the allowed origin even for a failure, because without that header the
    // page could not read the status at all.
    EXPECT_EQ(a["headers"], json({{"Access-Control-Allow-Origin", "*"}}));
  }
  const auto lines = media_lines(cli.finish());
  const std::string url = origin + "/api/dm/messages/image?msg=voice";
  // A missing range is printed as None and a present one as Some with the quoted value, which
  // differs from the dash used on lines for answered requests.
  EXPECT_TRUE(has_line(lines, "[dmmedia] voice range=None network error: error sending request for url (" + url + ")"))
      << testing::PrintToString(lines);
  EXPECT_TRUE(has_line(lines, "[dmmedia] voice range=Some(\"bytes=\\\"0\\\"-1\") network error: error sending request "
                              "for url (" + url + ")"))
      << testing::PrintToString(lines);
}

TEST(DmMediaScheme, MissingCredentialsAnswer401WithoutARequest) {
  MediaSession s;
  // Before any dm_media_auth, then with each of the two texts empty.
  const json before = s.media("dmmedia://localhost/voice");
  // Empty texts are accepted by the command but do not count as credentials: either one missing is
  // enough for a 401.
  s.sign_in(kJwt, "");
  const json no_ws = s.media("dmmedia://localhost/voice", {{"Origin", "tessel://app"}});
  s.sign_in("", kWorkspace);
  const json no_jwt = s.media("http://dmmedia.localhost/voice");
  EXPECT_EQ(before["status"], 401);
  EXPECT_EQ(no_ws["status"], 401);
  EXPECT_EQ(no_jwt["status"], 401);
  EXPECT_EQ(no_ws["headers"], json({{"Access-Control-Allow-Origin", "tessel://app"}}));
  EXPECT_EQ(before["bodyBase64"], "");
  // The refusal happens inside the program, so the service never sees a request without complete
  // credentials.
  EXPECT_TRUE(s.server.requests().empty());
  // New credentials take effect for the next request.
  s.sign_in();
  EXPECT_EQ(s.media("dmmedia://localhost/voice")["status"], 200);
  const auto lines = media_lines(s.cli->finish());
  // Three refused requests and one that worked; the last is logged in another form and must not be
  // counted.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[dmmedia] voice no-session → 401"), 3);
}

TEST(DmMediaScheme, IdentifierRules) {
  MediaSession s;
  s.sign_in();
  // The longest identifier accepted. The second row adds one character and is refused rather than
  // shortened.
  const std::string id128(128, 'a');
  struct Case {
    std::string url;
    std::string id;  // empty: 400 without a request
  };
  // The query and fragment are cut off, slashes at the front are skipped, and the rest is decoded
  // and then checked. So %61bc becomes abc and passes, while a%2Fb becomes a/b and is refused like
  // a plain slash. What may remain are ASCII letters, digits, hyphen and underscore.
  const Case cases[] = {
      {"dmmedia://localhost/" + id128, id128},
      {"dmmedia://localhost/" + id128 + "b", ""},
      {"dmmedia://localhost/Ab-9_z", "Ab-9_z"},
      {"dmmedia://localhost/a.b", ""},
      {"dmmedia://localhost/a b", ""},
      {"dmmedia://localhost/a%20b", ""},
      {"dmmedia://localhost/a/b", ""},
      {"dmmedia://localhost/a%2Fb", ""},
      {"dmmedia://localhost/a%2fb", ""},
      {"dmmedia://localhost/%2Fab", ""},
      {"dmmedia://localhost/%ED%95%9C", ""},
      {"dmmedia://localhost/\xED\x95\x9C", ""},
      {"dmmedia://localhost/caf%C3%A9", ""},
      {"dmmedia://localhost/%FF", ""},
      {"dmmedia://localhost/a%zz", ""},
      {"dmmedia://localhost/", ""},
      {"dmmedia://localhost", ""},
      {"dmmedia://localhost///", ""},
      {"dmmedia://localhost/?msg=abc", ""},
      {"dmmedia://localhost//abc", "abc"},
      {"http://dmmedia.localhost////abc", "abc"},
      {"dmmedia://localhost/abc?x=1&msg=other", "abc"},
      {"dmmedia://localhost/abc#frag", "abc"},
      {"http://dmmedia.localhost/%61bc", "abc"},
  };
  // Counts accepted rows only. Comparing it with the upstream's total also shows that no refused
  // identifier caused a request.
  std::size_t requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const json a = s.media(c.url);
    if (c.id.empty()) {
      EXPECT_EQ(a["status"], 400);
      EXPECT_EQ(a["bodyBase64"], "");
      EXPECT_EQ(a["headers"], json({{"Access-Control-Allow-Origin", "*"}}));
    } else {
      EXPECT_EQ(a["status"], 200);
      EXPECT_EQ(from_base64(a["bodyBase64"]), "ok:" + c.id);
      ++requests;
      // Without a request for this row, back() would give the one before it or read an empty list,
      // so the test stops here.
      ASSERT_EQ(s.server.requests().size(), requests);
      EXPECT_EQ(s.server.requests().back().target, "/api/dm/messages/image?msg=" + c.id);
    }
  }
  EXPECT_EQ(s.server.requests().size(), requests);
  // Rejected identifiers are not logged.
  for (const auto& line : media_lines(s.cli->finish())) EXPECT_NE(line.find("req-range=- → 200"), std::string::npos) << line;
}

TEST(DmMediaScheme, OriginEchoAndRangeOnlyWhenPrintable) {
  MediaSession s;
  s.sign_in();
  struct Case {
    json headers;
    std::string allow_origin;
    std::string range_sent;  // what the upstream saw
  };
  // A tab and printable ASCII pass; other control characters, 0x7F and bytes above it do not. An
  // Origin that fails is answered with a star, and a Range that fails is left out. One literal is
  // written in two pieces because the b would otherwise be read as part of the hexadecimal escape.
  const Case cases[] = {
      {{{"Origin", "https://a.example"}}, "https://a.example", ""},
      {{{"origin", "tessel://app"}}, "tessel://app", ""},
      {{{"Origin", ""}}, "", ""},
      {{{"Origin", "a\tb ~"}}, "a\tb ~", ""},
      {{{"Origin", "https://caf\xC3\xA9.example"}}, "*", ""},
      {{{"Origin", "a\x01" "b"}}, "*", ""},
      {{{"Origin", "a\x7F"}}, "*", ""},
      {{{"Range", "bytes=0-9"}}, "*", "bytes=0-9"},
      {{{"Range", "bytes=0-9\xC3\xA9"}}, "*", ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.headers.dump());
    const json a = s.media("dmmedia://localhost/voice", c.headers);
    EXPECT_EQ(a["headers"]["Access-Control-Allow-Origin"], c.allow_origin);
    ASSERT_EQ(s.server.requests().size(), i + 1);
    EXPECT_EQ(s.server.requests().back().header("range"), c.range_sent);
    // A dropped range still serves the page, with the whole recording and status 200 in place of
    // 206.
    EXPECT_EQ(a["status"], c.range_sent.empty() ? 200 : 206);
  }
  s.cli->finish();
}

TEST(DmMediaScheme, LogSwitch) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  // The log is off when the variable is unset, is exactly 0, or is not valid UTF-8, as with the
  // byte FF. Other values switch it on, even an empty text and the word no.
  const Case cases[] = {{std::nullopt, false}, {"0", false}, {"1", true}, {"", true}, {"no", true}, {"\xFF", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : "unset");
    MediaSession s({}, c.value);
    // Sent before signing in on purpose, to produce the no-session line expected first below.
    s.media("dmmedia://localhost/voice");  // no credentials yet
    s.sign_in();
    s.media("dmmedia://localhost/voice", {{"Range", "bytes=0-9"}});
    s.media("dmmedia://localhost/e404");
    s.media("dmmedia://localhost/cut");
    const std::string err = s.cli->finish();
    const auto lines = media_lines(err);
    if (!c.on) {
      // Searches the whole output and not just the line beginnings, so a tag in the middle of a
      // line would be found too.
      EXPECT_EQ(err.find("[dmmedia]"), std::string::npos) << err;
      continue;
    }
    // The list is compared as a whole: one line per request, in the order of the requests, and
    // nothing besides. Each call above waits for its answer, which keeps that order fixed.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[dmmedia] voice no-session → 401",
                         "[dmmedia] voice req-range=bytes=0-9 → 206 content-range=bytes 0-9/5000 bytes=10",
                         "[dmmedia] e404 req-range=- → 404 content-range=- bytes=15",
                         "[dmmedia] cut body error: error decoding response body",
                     }));
    EXPECT_EQ(err.find(kJwt), std::string::npos);
    // The middle part of the token is looked for separately, since a shortened or split token
    // would escape the search for the whole text.
    EXPECT_EQ(err.find("c2VjcmV0LXNlc3Npb24"), std::string::npos);
  }
}

TEST(DmMediaScheme, RequestsInFlightAreIndependent) {
  MediaSession s;
  s.sign_in();
  // One request whose service never answers must not hold up the others.
  const int stuck = s.cli->send({{"scheme", "dmmedia"}, {"url", "dmmedia://localhost/hang"}, {"headers", json::object()}});
  // Waits until the upstream holds the request that will not be answered, so the twenty that
  // follow are really sent while it is pending.
  ASSERT_TRUE(s.server.wait_for_requests(1));
  std::vector<int> ids;
  for (int i = 0; i < 20; ++i) {
    // Twenty neighbouring ranges of 100 bytes: i = 0 asks for 0-99 and i = 19 for 1900-1999, well
    // inside the 5000 bytes.
    const std::string range = "bytes=" + std::to_string(i * 100) + "-" + std::to_string(i * 100 + 99);
    ids.push_back(s.cli->send({{"scheme", "dmmedia"}, {"url", "dmmedia://localhost/voice"}, {"headers", {{"Range", range}}}}));
  }
  const std::string voice = voice_bytes();
  for (int i = 0; i < 20; ++i) {
    // Answers are fetched by the number send() returned, so they may arrive in any order. The body
    // then shows whether two requests were mixed up.
    const json a = s.cli->answer(ids[i]);
    EXPECT_EQ(a["status"], 206);
    EXPECT_EQ(from_base64(a.value("bodyBase64", "")), voice.substr(i * 100, 100)) << i;
  }
  // A limited wait that ends with null, which shows that the request is still open and has not
  // failed in the meantime.
  EXPECT_TRUE(s.cli->answer(stuck, 200).is_null());
  // The service going away ends the stuck request as unreachable.
  s.server.close();
  EXPECT_EQ(s.cli->answer(stuck)["status"], 502);
  s.cli->finish();
}

// The answer's headers in their order, seen in-process (the session's JSON object sorts them).
TEST(DmMediaScheme, AnswerHeadersInOrder) {
  HttpServer server(upstream);
  Config config = config_from_build();
  config.service_origin = server.origin();
  // Created after the server, so it is destroyed first and cannot outlive the service it talks to.
  CommandHost host(config);
  dm_media::auth(host.table().context(), kJwt, kWorkspace);
  std::promise<dm_media::SchemeResponse> p;
  dm_media::handle_scheme_request(host.table().context(),
                                  {"dmmedia://localhost/voice", {{"Range", "bytes=10-19"}, {"Origin", "o"}}},
                                  [&p](dm_media::SchemeResponse r) { p.set_value(std::move(r)); });
  // The callback refers to the promise on this stack, so the test has to wait here before the
  // function may end.
  const auto r = p.get_future().get();
  EXPECT_EQ(r.status, 206);
  // Compared as an ordered list, so a header in a different place fails just like a missing or
  // additional one. The upstream's ETag is absent here as well.
  EXPECT_EQ(r.headers, (http::Headers{{"Access-Control-Allow-Origin", "o"},
                                      {"Accept-Ranges", "bytes"},
                                      {"Content-Type", "audio/mp4"},
                                      {"Content-Length", "10"},
                                      {"Content-Range", "bytes 10-19/5000"},
                                      {"Cache-Control", "private, max-age=60"}}));
  EXPECT_EQ(r.body, voice_bytes().substr(10, 10));
}

// ---- save -----------------------------------------------------------------------------

struct SaveCase {
  // The answer is either a path, or one of the words cancel and fail, which stand for the user
  // closing the dialog and for the dialog not working.
  std::string dialog;       // the scripted dialog's answer
  bool sign_in;
  std::string msg_id;
  std::string file_name;
  json expect;              // the answer line's "value" or "error"
  bool expect_ok;
  // Empty means that the dialog must not have appeared at all, which the test checks by the
  // absence of its line in the output.
  std::optional<std::string> asked;  // the name proposed in the dialog, if it was shown
  std::size_t upstream_requests;
  std::string log_line;     // empty: not checked
};

TEST(DmMediaSave, AnswersAndFailureWords) {
  const auto dir = std::filesystem::temp_directory_path() / ("tessel-media-save-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string ok_path = (dir / "voice note.m4a").string();
  const std::string missing_dir = (dir / "no-such-dir" / "x.m4a").string();
  // The rows follow the order in which a save can fail: credentials, identifier, dialog, chosen
  // path, request, then writing. The request counts show where it stopped; a relative path ends it
  // at 0, a missing folder at 1, because the file is opened after the service has answered.
  // Cancelling is a success with null as its value.
  const SaveCase cases[] = {
      {ok_path, false, "voice", "a.m4a", "no_session", false, std::nullopt, 0, ""},
      {ok_path, true, "a.b", "a.m4a", "bad_id", false, std::nullopt, 0, ""},
      {ok_path, true, std::string(129, 'v'), "a.m4a", "bad_id", false, std::nullopt, 0, ""},
      {"cancel", true, "voice", "회의/메모:1.m4a", nullptr, true, "회의_메모_1.m4a", 0, ""},
      {"fail", true, "voice", "", "dialog_failed", false, "voice.m4a", 0, ""},
      {"relative/x.m4a", true, "voice", "x", "bad_path", false, "x", 0, ""},
      {ok_path, true, "e404", "x", "http_404", false, "x", 1, "[dmmedia] save e404 → 404"},
      {ok_path, true, "cut", "x", "body", false, "x", 1, ""},
      {missing_dir, true, "voice", "x", "write", false, "x", 1, "[dmmedia] save voice write error: "},
      {dir.string(), true, "voice", "x", "write", false, "x", 1, "[dmmedia] save voice write error: "},
      {ok_path, true, "voice", ".m4a", ok_path, true, "m4a", 1, "[dmmedia] save ok bytes=5000 → " + ok_path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog + " " + c.msg_id + " " + c.expect.dump());
    // A new program for every row, since the dialog's answer is fixed when it starts and the
    // request count has to begin at zero.
    MediaSession s({"--save-dialog-answer", c.dialog});
    if (c.sign_in) s.sign_in();
    const json a = s.cli->command("dm_media_save", {{"msgId", c.msg_id}, {"fileName", c.file_name}});
    EXPECT_EQ(a["ok"], c.expect_ok) << a.dump();
    EXPECT_EQ(a[c.expect_ok ? "value" : "error"], c.expect) << a.dump();
    const std::string err = s.cli->finish();
    const std::string asked_prefix = "tessel-cli: save dialog asked: ";
    if (c.asked) {
      // The line break belongs to the search: without it the proposed name x would also match a
      // longer name beginning with x.
      EXPECT_NE(err.find(asked_prefix + *c.asked + "\n"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find(asked_prefix), std::string::npos) << err;
    }
    EXPECT_EQ(s.server.requests().size(), c.upstream_requests);
    for (const auto& r : s.server.requests()) {
      EXPECT_EQ(r.header("authorization"), "Bearer " + kJwt);
      EXPECT_EQ(r.header("x-workspace-id"), kWorkspace);
      // A save asks for the whole recording, so it never sends a range.
      EXPECT_EQ(r.header("range"), "");
    }
    if (!c.log_line.empty()) {
      const auto lines = media_lines(err);
      // Matched by its beginning, because the write error lines end in text that comes from the
      // system.
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(c.log_line, 0) == 0; }))
          << err;
    }
    EXPECT_EQ(err.find(kJwt), std::string::npos);
  }
  // The successful save wrote exactly the service's bytes.
  std::ifstream in(ok_path, std::ios::binary);
  // The additional parentheses around the first iterator keep this from being read as the
  // declaration of a function.
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, voice_bytes());
  std::filesystem::remove_all(dir);
}

TEST(DmMediaSave, ReplacesAnExistingFileAndReportsANetworkFailure) {
  const auto dir = std::filesystem::temp_directory_path() / ("tessel-media-replace-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "old.m4a";
  // Longer than the new content, so leftovers from the old file would be visible. The unnamed
  // stream closes at the end of the statement, before the program opens the path.
  std::ofstream(path) << std::string(9000, 'z');
  {
    MediaSession s({"--save-dialog-answer", path.string()});
    s.sign_in();
    // The name e401x only resembles the one that answers 401. The upstream compares whole names,
    // so this gets the ordinary answer, "ok:e401x".
    const json a = s.cli->command("dm_media_save", {{"msgId", "e401x"}, {"fileName", "n"}});
    EXPECT_EQ(a["value"], path.string());
  }
  std::ifstream in(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "ok:e401x");  // truncated, not merged with the old content

  const std::string origin = "http://127.0.0.1:" + std::to_string(test::closed_port());
  CliSession cli({"--service-origin", origin, "--save-dialog-answer", path.string()}, {{"TESSEL_MEDIA_LOG", "1"}});
  cli.command("dm_media_auth", {{"jwt", kJwt}, {"workspaceId", kWorkspace}});
  // The dialog has been answered by then, but without a response from the service the save ends
  // with the word network.
  EXPECT_EQ(cli.command("dm_media_save", {{"msgId", "voice"}, {"fileName", "n"}})["error"], "network");
  const auto lines = media_lines(cli.finish());
  EXPECT_TRUE(has_line(lines, "[dmmedia] save voice network error: error sending request for url (" + origin +
                                  "/api/dm/messages/image?msg=voice)"))
      << testing::PrintToString(lines);
  std::filesystem::remove_all(dir);
}

// The folder of the last saved file opens with the desktop's open command; nothing opens before
// a save, and the page never names the folder.
TEST(DmMediaSave, OpenFolderOpensTheLastSavedFilesFolder) {
  const auto dir = std::filesystem::temp_directory_path() / ("tessel-media-open-" + std::to_string(::getpid()));
  // The Korean letters, the space and the number sign all need encoding in a file address; an
  // unescaped # would cut the address off there.
  const auto folder = dir / "회의 #1";
  std::filesystem::create_directories(folder);
  const auto opener = dir / "opener";
  const auto args = dir / "args";
  // The script records how many arguments it received and what they were. It writes to a temporary
  // name and renames it, so the loop waiting for the file below cannot see it half written.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << args.string() << ".tmp'\nmv '" << args.string()
                        << ".tmp' '" << args.string() << "'\n";
  // The script has to be executable for the open command to start it.
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  {
    MediaSession s({"--save-dialog-answer", (folder / "n.m4a").string(), "--open-command", opener.string()});
    s.sign_in();
    // Asked before the save on purpose: the folder is remembered by a successful save, and until
    // then there is nothing to open.
    EXPECT_EQ(s.cli->command("dm_media_open_folder", json::object())["error"], "nothing_saved");
    EXPECT_EQ(s.cli->command("dm_media_save", {{"msgId", "voice"}, {"fileName", "n"}})["ok"], true);
    EXPECT_EQ(s.cli->command("dm_media_open_folder", json::object())["ok"], true);
    // The command may answer before the script has finished, so the test looks for its file up to
    // 1000 times, 10 milliseconds apart, which is about ten seconds at most.
    for (int i = 0; i < 1000 && !std::filesystem::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(args);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The temporary folder's own path needs no encoding; the folder's name does.
    EXPECT_EQ(got, "1\nfile://" + dir.string() + "/%ED%9A%8C%EC%9D%98%20%231\n");
  }
  std::filesystem::remove_all(dir);
}

TEST(DmMediaSave, FolderUri) {
  const struct {
    const char* path;
    const char* uri;
  } cases[] = {
      {"/home/me/voice.m4a", "file:///home/me"},
      {"/voice.m4a", "file:///"},
      {"/tmp/a b/c#d?e%/x.m4a", "file:///tmp/a%20b/c%23d%3Fe%25"},
      {"/tmp/회의/x", "file:///tmp/%ED%9A%8C%EC%9D%98"},
  };
  for (const auto& c : cases) EXPECT_EQ(dm_media::folder_uri(c.path), c.uri) << c.path;
}

// ---- names ----------------------------------------------------------------------------

TEST(DmMediaSave, SafeFileName) {
  const std::string x119(119, 'x');
  // Path separators and the characters * ? " : < > and | become underscores, while control
  // characters disappear, including the two-byte ones from 0x80 to 0x9F. Full stops and spaces at
  // the front are removed together, a full stop at the end stays, and a name with nothing left
  // becomes voice.m4a.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", "voice.m4a"},
      {"...", "voice.m4a"},
      {". . .  ", "voice.m4a"},
      {"  ...  ", "voice.m4a"},
      {"\x01\x1F\x7F\xC2\x80\xC2\x9F", "voice.m4a"},
      {".m4a", "m4a"},
      {"..hidden.m4a", "hidden.m4a"},
      {"  .profile", "profile"},  // no name starts with a full stop, whatever precedes it
      {"a\\b/c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"folder/file.m4a", "folder_file.m4a"},
      {"  note.m4a \t", "note.m4a"},
      {"a\tb\nc.m4a", "abc.m4a"},
      {"name.", "name."},
      {x119 + " " + std::string(10, 'y'), x119},  // cut at 120 characters, then trimmed
      {std::string(130, 'z'), std::string(120, 'z')},
      // Korean and Japanese letters stay; length counts characters, not bytes.
      {"음성 메모 2024-05-01.m4a", "음성 메모 2024-05-01.m4a"},
      {"회의록/1차:최종?.m4a", "회의록_1차_최종_.m4a"},
      {"ボイスメモ：テスト.m4a", "ボイスメモ：テスト.m4a"},
      {"\xE3\x80\x80音声メモ.m4a\xE3\x80\x80", "音声メモ.m4a"},  // ideographic spaces trimmed
      {[] { std::string s; for (int i = 0; i < 130; ++i) s += "한"; return s; }(),
       [] { std::string s; for (int i = 0; i < 120; ++i) s += "한"; return s; }()},
      {"...音声", "音声"},
  };
  for (const auto& c : cases) {
    // Lengths are counted in characters: the Korean row keeps 120 of 130 letters, which is 360
    // bytes. In the row with 119 x the cut at 120 leaves a space at the end, and trimming it gives
    // 119.
    EXPECT_EQ(dm_media::safe_file_name(c.in), c.out) << "in: " << c.in;
  }
}

// ---- the shared media client ------------------------------------------------------------

// A save dialog that always chooses the same file.
class ChosenFile final : public dm_media::SaveDialog {
 public:
  explicit ChosenFile(std::string path) : path_(std::move(path)) {}
  // Ignores the proposed name, so successive saves write over the same file.
  std::optional<std::string> ask(const std::string&) override { return path_; }

 private:
  std::string path_;
};

TEST(DmMediaClient, SchemeReadsAndSavesShareOneKeptConnection) {
  // Answers with the identifier it was asked for, so a body delivered to the wrong request would
  // be noticed on the shared connection.
  test::KeepAliveServer server([](const std::string&, const std::map<std::string, std::string>& query) {
    const auto msg = query.find("msg");
    return test::KeepAliveServer::Reply{200, "media:" + (msg != query.end() ? msg->second : std::string())};
  });
  test::TempTree dir;
  Config config;
  config.service_origin = server.origin();
  CommandHost host(config);
  const Context& ctx = host.table().context();
  dm_media::auth(ctx, kJwt, kWorkspace);
  // Puts the fixed choice where save() looks for its dialog, so no window is needed.
  ctx.registry.put<dm_media::SaveDialog>(std::make_shared<ChosenFile>((dir / "saved.m4a").string()));

  for (const std::string round : {"1", "2", "3"}) {
    SCOPED_TRACE(round);
    std::promise<dm_media::SchemeResponse> answered;
    // This server takes no notice of the range and answers 200, and the page is given that status
    // unchanged, not a 206.
    dm_media::handle_scheme_request(ctx, {"dmmedia://localhost/read" + round, {{"Range", "bytes=0-"}}},
                                    [&answered](dm_media::SchemeResponse r) { answered.set_value(std::move(r)); });
    // Waiting for the read before the save starts matters for the count at the end: requests that
    // overlap could need a second connection.
    const auto read = answered.get_future().get();
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, "media:read" + round);
    EXPECT_TRUE(dm_media::save(ctx, "save" + round, "voice.m4a").is_ok());
    // The file is read in each round because the next one overwrites it.
    EXPECT_EQ(test::read_file(dir / "saved.m4a"), "media:save" + round);
  }
  // Six requests, the reads and the saves one after another: one connection, kept.
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace tessel
