/*
 * Builds the HTML pages a browser is shown at the end of a sign-in, in one of four languages.
 * page_language reduces the Accept-Language value to a language code, text_for picks the matching
 * row of a text table, and the page functions join that row with fixed markup. The done page also
 * carries its styles, the wordmark and an icon drawn from the wordmark's last path, so it loads
 * nothing else. Everything here works on constants and its arguments, with no shared state.
 */
#include "auth/done_page.h"

#include "auth/wordmark.h"

namespace tessel::auth {

namespace {

// The texts are put into the markup without escaping, so an entry must not hold a bare "<" or "&".
struct PageText {
  const char* lang;
  const char* title;
  const char* message;
};

// English has to stay last: text_for falls back to the last row. A language added here also needs
// a row in kCancelledTexts and a place in page_language.
constexpr PageText kTexts[] = {
    {"ko", "로그인 완료", "이 창을 닫고 TESSEL로 돌아가세요."},
    {"ja", "ログイン完了", "このウィンドウを閉じて TESSEL に戻ってください。"},
    {"zh", "登录成功", "您可以关闭此窗口，返回 TESSEL。"},
    {"en", "Signed in", "You can close this window and return to TESSEL."},
};

constexpr PageText kCancelledTexts[] = {
    {"ko", "로그인이 취소되었습니다", "앱에서 취소한 로그인입니다. 이 창을 닫아도 됩니다."},
    {"ja", "ログインはキャンセルされました", "アプリでキャンセルされたログインです。このウィンドウを閉じてかまいません。"},
    {"zh", "登录已取消", "此登录已在应用中取消。您可以关闭此窗口。"},
    {"en", "This sign-in was cancelled", "The sign-in was cancelled in TESSEL. You can close this window."},
};

constexpr const char kProductName[] = "TESSEL";
constexpr const char kSvgNs[] = "http://www.w3.org/2000/svg";

constexpr const char kCheckMark[] =
    "<svg width=\"22\" height=\"22\" viewBox=\"0 0 24 24\" fill=\"none\" aria-hidden=\"true\">"
    "<circle cx=\"12\" cy=\"12\" r=\"11\" fill=\"#fff\"/>"
    "<path d=\"M7 12.5l3.2 3.2L17 9\" stroke=\"#0915FF\" stroke-width=\"2.4\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\"/></svg>";

constexpr const char* kStyleRules[] = {
    "*{margin:0;padding:0;box-sizing:border-box}",
    "html,body{height:100%}",
    "body{background:#0915FF;color:#fff;font-family:'SUIT','SUIT Variable','Apple SD Gothic Neo','Pretendard',"
    "-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;display:flex;align-items:center;"
    "justify-content:center;-webkit-font-smoothing:antialiased}",
    "main{text-align:center;padding:40px;animation:f .4s ease both}",
    ".mark{margin-bottom:28px}",
    ".row{display:inline-flex;align-items:center;gap:9px;margin-bottom:10px}",
    "h1{font-size:24px;font-weight:700;letter-spacing:-.02em}",
    "p{font-size:15px;line-height:1.5;color:rgba(255,255,255,.72);margin-top:8px}",
    "@keyframes f{from{opacity:0;transform:translateY(8px)}to{opacity:1;transform:none}}",
};

bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Length of a white-space character encoded at the start (or, with `at_end`, the end) of
// `s`: ASCII white space and the other Unicode White_Space characters; 0 when there is none.
std::size_t space_len(std::string_view s, bool at_end) {
  if (s.empty()) return 0;
  if (ascii_space(static_cast<unsigned char>(at_end ? s.back() : s.front()))) return 1;
  // Each entry is the complete UTF-8 sequence of one character. Comparing whole sequences keeps
  // the trimming from cutting a character in half.
  static constexpr std::string_view kSpaces[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80",
  };
  for (auto sp : kSpaces) {
    if (s.size() >= sp.size() && (at_end ? s.substr(s.size() - sp.size()) : s.substr(0, sp.size())) == sp)
      return sp.size();
  }
  return 0;
}

// The array size is deduced, so the same lookup serves both tables, and the fallback follows the
// last row when a table grows.
template <std::size_t N>
const PageText& text_for(const PageText (&texts)[N], std::string_view lang) {
  for (const auto& t : texts)
    if (lang == t.lang) return t;
  return texts[N - 1];
}

}  // namespace

std::string_view wordmark_svg() { return kWordmarkSvg; }

std::string_view monogram_path() {
  const std::string_view svg = kWordmarkSvg;
  // Only a path whose first attribute is `d` is found, so the monogram must be written that way
  // and stay the last such path in the wordmark.
  const auto last = svg.rfind("<path d=\"");
  if (last == std::string_view::npos) return {};
  // Skips the 9 characters of `<path d="`, so that the view runs from the first path command up to
  // the closing quote.
  const auto start = last + 9;
  const auto end = svg.find('"', start);
  return end == std::string_view::npos ? std::string_view{} : svg.substr(start, end - start);
}

std::string page_language(std::string_view value) {
  // Without a comma the whole value is the first entry. Weights are not compared: "en;q=0.1,ko"
  // gives "en", and " ja , en" gives "ja" once the spaces are trimmed.
  std::string_view first = value.substr(0, value.find(','));
  while (std::size_t n = space_len(first, false)) first.remove_prefix(n);
  while (std::size_t n = space_len(first, true)) first.remove_suffix(n);
  // Guards the two-byte cut below; an empty header or a lone "*" ends here as English.
  if (first.size() < 2) return "en";
  std::string two(first.substr(0, 2));
  for (char& c : two)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Region and weight no longer matter at this point: "ZH-TW;q=0.9" was cut to "ZH" and
  // lower-cased to "zh".
  if (two == "ko" || two == "ja" || two == "zh") return two;
  return "en";
}

std::string oauth_done_page(std::string_view accept_language) {
  // Only one of four fixed codes comes back, so no text from the request header gets into the
  // markup.
  const std::string lang = page_language(accept_language);
  const PageText& t = text_for(kTexts, lang);
  // The icon uses single quotes throughout because it sits inside a double-quoted href. The "#" of
  // the colour is written %23, since a bare one would start the URL's fragment and cut the picture
  // off. With an empty monogram path only the coloured square is left.
  std::string icon = std::string("data:image/svg+xml,<svg xmlns='") + kSvgNs +
                     "' viewBox='0 0 820 820'><rect width='820' height='820' fill='%230915FF'/>"
                     "<g transform='translate(38,190) scale(2)'><path d='" +
                     std::string(monogram_path()) + "' fill='white'/></g></svg>";
  std::string page;
  page += "<!DOCTYPE html><html lang=\"" + lang;
  page += "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>";
  // The two escaped bytes are the UTF-8 form of a middle dot, giving titles such as "Signed in ·
  // TESSEL".
  page += std::string(t.title) + " \xC2\xB7 " + kProductName + "</title>";
  page += "<link rel=\"icon\" href=\"" + icon + "\">";
  page += "<style>\n";
  for (const char* rule : kStyleRules) page += std::string(rule) + "\n";
  page += "</style></head>";
  page += "<body><main><div class=\"mark\">" + std::string(kWordmarkSvg) + "</div><div class=\"row\">" + kCheckMark +
          "<h1>" + t.title + "</h1></div><p>" + t.message + "</p></main></body></html>";
  return page;
}

std::string oauth_cancelled_page(std::string_view accept_language) {
  const std::string lang = page_language(accept_language);
  const PageText& t = text_for(kCancelledTexts, lang);
  return "<!DOCTYPE html><html lang=\"" + lang + "\"><head><meta charset=\"utf-8\"><title>" + t.title + " \xC2\xB7 " +
         kProductName + "</title></head><body><h1>" + t.title + "</h1><p>" + t.message + "</p></body></html>";
}

}  // namespace tessel::auth
