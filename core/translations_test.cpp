// Every key the code looks up must be in the translation table with eight translations that keep
// its placeholders. Keys are found by reading the sources: tr("…") and N_("…") with a literal
// argument (adjacent literals joined, escapes decoded). A key passed as a variable is invisible
// here, which is what N_ at the place of definition is for.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <utf8proc.h>
#include <nlohmann/json.hpp>

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::size_t translationCount = 8;
const char* const translationNames[translationCount] = {"zh-Hant", "en", "ja", "ko",
                                                        "de",      "fr", "es", "pt-BR"};

struct keyUse {
  std::string key;
  int line;
  int values = -1;       // values filled in by tr(key, values…); -1 for tr(key) and N_(key)
  bool joined = false;   // joined with + to a value: a sentence cut into pieces around it
  bool counted = false;  // trCount: its translations may hold plural forms
};

void appendUtf8(std::string& out, unsigned long cp) {
  utf8proc_uint8_t buf[4];
  out.append(reinterpret_cast<const char*>(buf),
             static_cast<std::size_t>(utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf)));
}

int hexValue(char c) {
  return c <= '9' ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

bool identChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80);
}

// Whether text has a letter or a digit: a key without one ("、") is a separator, not a sentence.
bool hasWords(std::string_view text) {
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (utf8proc_ssize_t i = 0, n = static_cast<utf8proc_ssize_t>(text.size()); i < n;) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(p + i, n - i, &cp);
    if (len <= 0) return false;
    auto cat = utf8proc_category(cp);
    if ((cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
        (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO))
      return true;
    i += len;
  }
  return false;
}

struct token {
  enum kinds { ident, literal, number, punct } kind;
  std::string text;  // a literal's value; the spelling of anything else
  int line;
};

// A C++ lexer just good enough to tell code from comments and literals, so that tr( inside a
// string or a comment is not taken for a call; adjacent literals come as one token.
class lexer {
 public:
  explicit lexer(std::string_view src) : s_(src) {}

  std::vector<token> tokens() {
    std::vector<token> out;
    while (skipSpace(), !done()) {
      char c = peek();
      int line = line_;
      if (identChar(c) && !std::isdigit(static_cast<unsigned char>(c))) {
        std::string id = identifier();
        if (isStringPrefix(id) && peek() == '"') {
          add(out, {token::literal, literal(id), line});
        } else if (isCharPrefix(id) && peek() == '\'') {
          charLiteral();
          out.push_back({token::number, "'", line});
        } else {
          out.push_back({token::ident, id, line});
        }
      } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 (c == '.' && std::isdigit(static_cast<unsigned char>(peek(1))))) {
        number();
        out.push_back({token::number, "0", line});
      } else if (c == '"') {
        add(out, {token::literal, literal(""), line});
      } else if (c == '\'') {
        charLiteral();
        out.push_back({token::number, "'", line});
      } else {
        out.push_back({token::punct, punctuator(), line});
      }
    }
    return out;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  int line_ = 1;

  bool done() const { return i_ >= s_.size(); }
  char peek(std::size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
  void advance() {
    if (s_[i_] == '\n') ++line_;
    ++i_;
  }

  static void add(std::vector<token>& out, token t) {
    if (!out.empty() && out.back().kind == token::literal)
      out.back().text += t.text;
    else
      out.push_back(std::move(t));
  }

  static bool isStringPrefix(const std::string& id) {
    for (const char* p : {"R", "L", "u", "U", "u8", "LR", "uR", "UR", "u8R"})
      if (id == p) return true;
    return false;
  }
  static bool isCharPrefix(const std::string& id) {
    return id == "L" || id == "u" || id == "U" || id == "u8";
  }

  void skipSpace() {
    while (!done()) {
      if (std::isspace(static_cast<unsigned char>(peek())) || (peek() == '\\' && peek(1) == '\n')) {
        advance();
      } else if (peek() == '/' && peek(1) == '/') {
        while (!done() && peek() != '\n') advance();
      } else if (peek() == '/' && peek(1) == '*') {
        advance();
        advance();
        while (!done() && !(peek() == '*' && peek(1) == '/')) advance();
        if (!done()) {
          advance();
          advance();
        }
      } else {
        break;
      }
    }
  }

  std::string identifier() {
    std::size_t from = i_;
    while (!done() && identChar(peek())) advance();
    return std::string(s_.substr(from, i_ - from));
  }

  // The few punctuators whose parts would mislead: "+=" and "++" are not "+", "::" and "->" join
  // the parts of a name.
  std::string punctuator() {
    for (const char* p : {"+=", "++", "::", "->"})
      if (peek() == p[0] && peek(1) == p[1]) {
        advance();
        advance();
        return p;
      }
    std::string one(1, peek());
    advance();
    return one;
  }

  // A pp-number, so that digit separators (1'000) are not taken for character literals.
  void number() {
    char prev = 0;
    while (!done()) {
      char c = peek();
      bool sign = (c == '+' || c == '-') && (prev == 'e' || prev == 'E' || prev == 'p' || prev == 'P');
      bool separator = c == '\'' && identChar(peek(1));
      if (!identChar(c) && c != '.' && !sign && !separator) break;
      prev = c;
      advance();
    }
  }

  void charLiteral() {
    advance();
    while (!done() && peek() != '\'' && peek() != '\n') {
      if (peek() == '\\') advance();
      if (!done()) advance();
    }
    if (!done() && peek() == '\'') advance();
  }

  // Decodes one escape sequence after the backslash.
  void escape(std::string& out) {
    char c = peek();
    advance();
    switch (c) {
      case 'n':
        out += '\n';
        return;
      case 't':
        out += '\t';
        return;
      case 'r':
        out += '\r';
        return;
      case 'a':
        out += '\a';
        return;
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
        return;
      case 'v':
        out += '\v';
        return;
      case '\n':
        return;  // line splice
      case 'x': {
        unsigned long v = 0;
        while (std::isxdigit(static_cast<unsigned char>(peek()))) {
          v = v * 16 + static_cast<unsigned long>(hexValue(peek()));
          advance();
        }
        out += static_cast<char>(v & 0xFF);
        return;
      }
      case 'u':
      case 'U': {
        unsigned long v = 0;
        for (int n = c == 'u' ? 4 : 8; n > 0 && std::isxdigit(static_cast<unsigned char>(peek())); --n) {
          v = v * 16 + static_cast<unsigned long>(hexValue(peek()));
          advance();
        }
        appendUtf8(out, v);
        return;
      }
      default:
        if (c >= '0' && c <= '7') {
          unsigned v = static_cast<unsigned>(c - '0');
          for (int n = 1; n < 3 && peek() >= '0' && peek() <= '7'; ++n) {
            v = v * 8 + static_cast<unsigned>(peek() - '0');
            advance();
          }
          out += static_cast<char>(v & 0xFF);
          return;
        }
        out += c;  // \" \' \\ \?
    }
  }

  // The value of the string literal at the opening quote (its prefix already read).
  std::string literal(const std::string& prefix) {
    std::string out;
    advance();
    if (!prefix.empty() && prefix.back() == 'R') {
      std::size_t open = s_.find('(', i_);
      if (open == std::string_view::npos) open = s_.size();
      std::string close = ")" + std::string(s_.substr(i_, open - i_)) + "\"";
      while (i_ <= open && !done()) advance();
      std::size_t end = s_.find(close, i_);
      if (end == std::string_view::npos) end = s_.size();
      out += s_.substr(i_, end - i_);
      while (i_ < std::min(end + close.size(), s_.size())) advance();
      return out;
    }
    while (!done() && peek() != '"' && peek() != '\n') {
      if (peek() == '\\') {
        advance();
        if (!done()) escape(out);
      } else {
        out += peek();
        advance();
      }
    }
    if (!done() && peek() == '"') advance();
    return out;
  }
};

// Finds the keys in a token list: tr or N_ called with string literals alone, or tr with a literal
// and the values for its placeholders; and whether + joins such a key to a value.
class keyFinder {
 public:
  explicit keyFinder(std::vector<token> tokens) : t_(std::move(tokens)), match_(t_.size(), none) {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < t_.size(); ++i) {
      if (is(i, "(") || is(i, "[") || is(i, "{")) open.push_back(i);
      if ((is(i, ")") || is(i, "]") || is(i, "}")) && !open.empty()) {
        match_[i] = open.back();
        match_[open.back()] = i;
        open.pop_back();
      }
    }
  }

  std::vector<keyUse> uses() const {
    std::vector<keyUse> out;
    for (std::size_t i = 0; i + 3 < t_.size(); ++i) {
      const std::string& call = t_[i].text;
      bool name = t_[i].kind == token::ident && (call == "tr" || call == "trCount" || call == "N_");
      if (!name || !is(i + 1, "(") || t_[i + 2].kind != token::literal) continue;
      keyUse u{t_[i + 2].text, t_[i].line};
      u.counted = call == "trCount";
      std::size_t close = i + 3;
      if (is(i + 3, ",") && call != "N_" && match_[i + 1] != none) {
        close = match_[i + 1];
        // trCount's first value is the count that picks the form.
        u.values = commas(i + 1, close) - (u.counted ? 1 : 0);
      } else if (!is(i + 3, ")")) {
        continue;
      }
      if (hasWords(u.key))
        u.joined = (!u.key.starts_with('\n') && joinedLeft(operandStart(i))) ||
                   (!u.key.ends_with('\n') && joinedRight(close + 1));
      out.push_back(std::move(u));
    }
    return out;
  }

 private:
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::vector<token> t_;
  std::vector<std::size_t> match_;  // the other bracket of each bracket

  bool is(std::size_t i, std::string_view p) const {
    return i < t_.size() && t_[i].kind == token::punct && t_[i].text == p;
  }
  bool primary(std::size_t i) const { return i < t_.size() && t_[i].kind != token::punct; }
  bool member(std::size_t i) const { return is(i, ".") || is(i, "->") || is(i, "::"); }

  // Top-level commas between an opening bracket and its partner: the values after the key.
  int commas(std::size_t open, std::size_t close) const {
    int n = 0;
    for (std::size_t k = open + 1; k < close; ++k) {
      if (match_[k] != none && match_[k] > k) k = match_[k];
      if (is(k, ",")) ++n;
    }
    return n;
  }

  // The first token of the operand whose last token is at end (a name, a literal, a call, a
  // subscript, a member of one of these); none when it is none of these.
  std::size_t operandStart(std::size_t end) const {
    std::size_t k = end;
    for (;;) {
      if ((is(k, ")") || is(k, "]")) && match_[k] != none) {
        k = match_[k];
        if (k > 0 && primary(k - 1)) --k;
      } else if (!primary(k)) {
        return none;
      }
      if (k >= 2 && member(k - 1)) {
        k -= 2;
        continue;
      }
      return k;
    }
  }

  // The last token of the operand that begins at start; none when there is none.
  std::size_t operandEnd(std::size_t start) const {
    std::size_t k = start;
    for (;;) {
      if (is(k, "(") && match_[k] != none)
        k = match_[k] + 1;
      else if (primary(k))
        ++k;
      else
        return none;
      while ((is(k, "(") || is(k, "[")) && match_[k] != none) k = match_[k] + 1;
      if (!member(k)) return k - 1;
      ++k;
    }
  }

  enum class kinds { text, lineBreak, translated, value };
  kinds kindOf(std::size_t from, std::size_t to) const {
    if (from == to && t_[from].kind == token::literal)
      return t_[from].text.find('\n') == std::string::npos ? kinds::text : kinds::lineBreak;
    std::size_t k = from;
    while (k + 2 <= to && t_[k].kind == token::ident && is(k + 1, "::")) k += 2;
    if (t_[k].kind == token::ident && t_[k].text == "tr" && is(k + 1, "(") && match_[k + 1] == to)
      return kinds::translated;
    return kinds::value;
  }

  // Walks the + chain left of the operand that begins at start: true when a value comes before
  // a line break or another translated text.
  bool joinedLeft(std::size_t start) const {
    while (start != none && start > 0) {
      if (is(start - 1, "+=")) return true;
      if (!is(start - 1, "+") || start < 2) return false;
      std::size_t end = start - 2, from = operandStart(end);
      if (from == none) return false;
      kinds k = kindOf(from, end);
      if (k != kinds::text) return k == kinds::value;
      start = from;
    }
    return false;
  }

  bool joinedRight(std::size_t after) const {
    while (is(after, "+")) {
      std::size_t from = after + 1, end = operandEnd(from);
      if (end == none) return false;
      kinds k = kindOf(from, end);
      if (k != kinds::text) return k == kinds::value;
      after = end + 1;
    }
    return false;
  }
};

std::vector<keyUse> scanKeys(std::string_view src) {
  return keyFinder(lexer(src).tokens()).uses();
}

// The printf conversions of a format, in order, each as written ("%d", "%02d", "%.2f", "%%").
std::vector<std::string> placeholders(std::string_view f) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    std::size_t j = i + 1;
    auto skip = [&](std::string_view set) {
      while (j < f.size() && set.find(f[j]) != std::string_view::npos) ++j;
    };
    if (j < f.size() && f[j] == '%') {
      ++j;
    } else {
      skip("0123456789$");  // argument index or width
      skip("-+ #0");
      skip("0123456789*");
      if (j < f.size() && f[j] == '.') {
        ++j;
        skip("0123456789*");
      }
      skip("hlLqjzt");
      if (j < f.size() && std::isalpha(static_cast<unsigned char>(f[j]))) ++j;
    }
    out.emplace_back(f.substr(i, j - i));
    i = j - 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& p : v) s += (s.empty() ? "" : " ") + p;
  return "[" + s + "]";
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const fs::path sourceDir = FERROW_SOURCE_DIR;

// Build trees (ours are build*, any other holds a CMakeCache.txt) and hidden folders hold no
// sources of ours.
bool skippedFolder(const fs::path& dir) {
  std::string name = dir.filename().string();
  return name.starts_with(".") || name.starts_with("build") || fs::exists(dir / "CMakeCache.txt");
}

struct located {
  std::string where;  // "file:line"
  keyUse use;
};

// Every use of a key in the repository's C++ sources, by key.
std::map<std::string, std::vector<located>> keyUses() {
  std::map<std::string, std::vector<located>> uses;
  for (auto it = fs::recursive_directory_iterator(sourceDir); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_directory()) {
      if (skippedFolder(it->path())) it.disable_recursion_pending();
      continue;
    }
    static const std::vector<std::string> exts{".cpp", ".cc", ".cxx", ".h", ".hpp"};
    if (!it->is_regular_file() ||
        std::find(exts.begin(), exts.end(), it->path().extension().string()) == exts.end())
      continue;
    std::string where = fs::relative(it->path(), sourceDir).generic_string();
    for (auto& u : scanKeys(readFile(it->path())))
      uses[u.key].push_back({where + ":" + std::to_string(u.line), std::move(u)});
  }
  return uses;
}

struct entry {
  std::vector<std::string> translations;
  std::string file;
};

// All translation files merged, reporting every fault of a file or between files.
std::map<std::string, entry> mergedTable() {
  std::map<std::string, entry> table;
  fs::path dir = sourceDir / "resources" / "i18n";
  std::vector<fs::path> files;
  for (const auto& f : fs::directory_iterator(dir))
    if (f.path().extension() == ".json") files.push_back(f.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::string name = fs::relative(path, sourceDir).generic_string();
    std::map<std::string, int> seen;  // nlohmann keeps one of two equal keys silently
    json::parser_callback_t countKeys = [&](int depth, json::parse_event_t event, json& parsed) {
      if (depth == 1 && event == json::parse_event_t::key && ++seen[parsed.get<std::string>()] == 2)
        ADD_FAILURE() << name << ": key \"" << parsed.get<std::string>() << "\" appears twice";
      return true;
    };
    json j = json::parse(readFile(path), countKeys, false);
    if (!j.is_object()) {
      ADD_FAILURE() << name << " is not a JSON object";
      continue;
    }
    for (const auto& [key, value] : j.items()) {
      entry e{{}, name};
      if (value.is_array())
        for (const auto& t : value)
          if (t.is_string()) e.translations.push_back(t.get<std::string>());
      if (!value.is_array() || value.size() != translationCount ||
          e.translations.size() != translationCount) {
        ADD_FAILURE() << name << ": \"" << key << "\" needs an array of " << translationCount
                      << " texts (zh-Hant, en, ja, ko, de, fr, es, pt-BR), has " << value.dump();
        continue;
      }
      auto [it, fresh] = table.emplace(key, e);
      if (!fresh && it->second.translations != e.translations)
        ADD_FAILURE() << "\"" << key << "\" has different translations in " << it->second.file << " and "
                      << name;
    }
  }
  return table;
}

TEST(translations, ScannerFindsLiteralKeysOnly) {
  struct {
    std::string src;
    std::vector<std::string> keys;
    std::vector<int> lines;
  } cases[] = {
      {R"c(say(tr("已连接"));)c", {"已连接"}, {1}},
      {R"c(x = N_("发送 %d%%");)c", {"发送 %d%%"}, {1}},
      {"a;\n  tr(\"前\"\n     \"后\")", {"前后"}, {2}},
      {R"c(tr("行\n\"引\" \\ \t\x41\101\u00e9"))c", {"行\n\"引\" \\ \tAAé"}, {1}},
      {"tr( /* c */ \"甲\" // d\n \"乙\" )", {"甲乙"}, {1}},
      {R"c(tr(R"x(原"始)x"))c", {"原\"始"}, {1}},
      {R"c(tr(name); tr("a" + b); attr("不是"); str("也不是"); tr(); N_("a", b);)c", {}, {}},
      {R"c(// tr("注释")
/* N_("块") */ s = "tr(\"字符串\")"; c = '"'; n = 1'000; tr("末"))c",
       {"末"},
       {2}},
      {"ferrow::tr(\"限定\");\nobj.tr(\"成员\");", {"限定", "成员"}, {1, 2}},
      {R"c(tr("已连接 %s", label(f(a, b)), x[1]);)c", {"已连接 %s"}, {1}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> keys;
    std::vector<int> lines;
    for (const auto& u : scanKeys(c.src)) {
      keys.push_back(u.key);
      lines.push_back(u.line);
    }
    EXPECT_EQ(keys, c.keys) << c.src;
    EXPECT_EQ(lines, c.lines) << c.src;
  }
}

TEST(translations, ScannerTellsSentencesCutAroundAValue) {
  struct {
    std::string src;
    bool joined;
    int values;
  } cases[] = {
      {R"c(say(tr("已连接 ") + label(remote));)c", true, -1},
      {R"c(say(std::string(name) + tr("失败 · "));)c", true, -1},
      {R"c(m = label(n) + " (" + ip(n) + ferrow::tr(") 请求"));)c", true, -1},
      {R"c(m = tr("本机临时名") + "   ·   " + nickname(d.beaconID);)c", true, -1},
      {R"c(return std::to_string(x.count) + tr(" 项");)c", true, -1},
      {R"c(text += tr("等待中");)c", true, -1},
      {R"c(m = a.b->c + tr("x");)c", true, -1},
      // Whole sentences after a line break, separators and texts joined to texts are not cut.
      {R"c(m += "\n" + tr("组网列表不代表已运行青岚。");)c", false, -1},
      {R"c(return m + tr("\n尚未发现设备，可稍后刷新。");)c", false, -1},
      {R"c(m = tr("第一台电脑可用下方的同步码。") + "\n\n" + tr("文字和图片自动同步。");)c", false, -1},
      {R"c(text += tr("、");)c", false, -1},
      {R"c(t = tr("下次仅本机") + "  Ctrl+Alt+C → Ctrl+C";)c", false, -1},
      {R"c(say(tr("已连接 %s", label(remote)));)c", false, 1},
      {R"c(say(trCount("%s · %d 项", n, name, n));)c", false, 2},
      {R"c(m = tr("%s (%s) 请求", label(n), ip(n)) + tr("\n\n请核对"); f(x) + y;)c", false, 2},
  };
  for (const auto& c : cases) {
    auto uses = scanKeys(c.src);
    ASSERT_FALSE(uses.empty()) << c.src;
    EXPECT_EQ(uses.front().joined, c.joined) << c.src;
    EXPECT_EQ(uses.front().values, c.values) << c.src;
  }
}

TEST(translations, Placeholders) {
  struct {
    const char* format;
    std::vector<std::string> want;
  } cases[] = {
      {"发送 %d%%", {"%d", "%%"}},
      {"%s  %d%%  ·  %.2f / %.2f MiB", {"%s", "%d", "%%", "%.2f", "%.2f"}},
      {"≈ %02d:%02d", {"%02d", "%02d"}},
      {"%x %X %v %-5s %lld", {"%x", "%X", "%v", "%-5s", "%lld"}},
      {"无占位符", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(placeholders(c.format), c.want) << c.format;
}

TEST(translations, EveryUsedKeyIsTranslatedWithItsPlaceholders) {
  auto uses = keyUses();
  // Guards the scan itself: a wrong source folder or a broken scanner would find nothing.
  ASSERT_TRUE(uses.contains("尚无文件操作")) << "no key found under " << sourceDir;
  auto table = mergedTable();

  for (const auto& [key, where] : uses) {
    if (!table.contains(key))
      ADD_FAILURE() << "\"" << key << "\" used at " << where.front().where
                    << (where.size() > 1 ? " (and " + std::to_string(where.size() - 1) + " more)" : "")
                    << " is missing from resources/i18n";
  }
  for (const auto& [key, e] : table) {
    auto want = placeholders(key);
    auto used = uses.find(key);
    bool counted = used != uses.end() && std::all_of(used->second.begin(), used->second.end(),
                                                     [](const located& l) { return l.use.counted; });
    for (std::size_t i = 0; i < translationCount; ++i) {
      // Plural forms, "singular|plural", only where trCount picks one; each keeps the placeholders.
      std::vector<std::string> forms{e.translations[i]};
      if (auto bar = e.translations[i].find('|'); bar != std::string::npos) {
        if (!counted)
          ADD_FAILURE() << e.file << ": \"" << key << "\" in " << translationNames[i]
                        << " has plural forms but is not looked up with trCount everywhere";
        forms = {e.translations[i].substr(0, bar), e.translations[i].substr(bar + 1)};
      }
      for (const auto& form : forms) {
        auto got = placeholders(form);
        if (got == want) continue;
        ADD_FAILURE() << e.file << ": \"" << key << "\" in " << translationNames[i] << " has placeholders "
                      << joined(got) << ", the key " << joined(want)
                      << (used != uses.end() ? " (used at " + used->second.front().where + ")" : "");
      }
    }
  }
}

TEST(translations, NoTranslationIsEmpty) {
  for (const auto& [key, e] : mergedTable())
    for (std::size_t i = 0; i < translationCount; ++i)
      if (e.translations[i].empty())
        ADD_FAILURE() << e.file << ": \"" << key << "\" has no " << translationNames[i] << " text";
}

// German addresses the user as "Sie", as the desktop's own German does: no "du", no imperative of
// the informal form at the start of a sentence.
TEST(translations, GermanSaysSie) {
  static const std::regex informal(
      "\\b(du|dich|dir|dein\\w*|euch|euer)\\b|"
      "(^|[.!?:;]\\s+|\\n)(Beende|Empfange|Gib|Kopiere|Nutze|Öffne|Prüfe|Starte|Verbinde|Wähle|Warte|"
      "Klicke|Drücke|Schließe|Versuche|Erlaube|Installiere|Aktiviere)\\s");
  for (const auto& [key, e] : mergedTable())
    if (std::regex_search(e.translations[4], informal))
      ADD_FAILURE() << e.file << ": \"" << key << "\" in German: " << e.translations[4];
}

// Texts name this platform's programs and menus, not another's.
TEST(translations, NoOtherPlatformsProgramsOrMenus) {
  const std::vector<std::string> foreign = {"访达",
                                            "訪達",
                                            "Finder",
                                            "⌘",
                                            "菜单栏",
                                            "選單列",
                                            "menu bar",
                                            "Menüleiste",
                                            "barre des menus",
                                            "barra de menús",
                                            "barra de menus",
                                            "メニューバー",
                                            "메뉴 막대",
                                            "新版 Windows",
                                            "活动监视器"};
  for (const auto& [key, e] : mergedTable())
    for (const std::string& text : e.translations)
      for (const auto& word : foreign)
        if (key.find(word) != std::string::npos || text.find(word) != std::string::npos)
          ADD_FAILURE() << e.file << ": \"" << key << "\" names \"" << word << "\"";
}

// A sentence with a value is one key with a placeholder: pieces joined around the value cannot be
// put in the order another language needs.
TEST(translations, SentencesWithAValueAreOneKey) {
  for (const auto& [key, where] : keyUses()) {
    std::size_t wanted = 0;
    for (const auto& p : placeholders(key)) wanted += p != "%%";
    for (const auto& w : where) {
      if (w.use.joined)
        ADD_FAILURE() << w.where << ": \"" << key
                      << "\" is joined to a value with +; write the sentence as one key with a placeholder"
                      << " and fill it with tr(key, values…)";
      if (w.use.values >= 0 && static_cast<std::size_t>(w.use.values) != wanted)
        ADD_FAILURE() << w.where << ": \"" << key << "\" has " << wanted << " placeholders and is given "
                      << w.use.values << " values";
    }
  }
}

}  // namespace
}  // namespace ferrow
