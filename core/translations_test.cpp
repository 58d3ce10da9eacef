// Every key the code looks up must be in the translation table with eight translations that keep
// its placeholders. Keys are found by reading the sources: tr("…") and N_("…") with a literal
// argument (adjacent literals joined, escapes decoded). A key passed as a variable is invisible
// here, which is what N_ at the place of definition is for.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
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

// A C++ lexer just good enough to tell code from comments and literals, so that tr( inside a
// string or a comment is not taken for a call.
class keyScanner {
 public:
  explicit keyScanner(std::string_view src) : s_(src) {}

  std::vector<keyUse> scan() {
    std::vector<keyUse> uses;
    while (skipSpace(), !done()) {
      char c = peek();
      if (identChar(c) && !std::isdigit(static_cast<unsigned char>(c))) {
        std::string id = identifier();
        if (isStringPrefix(id) && peek() == '"') {
          std::string ignored;
          literal(id, ignored);
        } else if (isCharPrefix(id) && peek() == '\'') {
          charLiteral();
        } else if (id == "tr" || id == "N_") {
          call(uses);
        }
      } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 (c == '.' && std::isdigit(static_cast<unsigned char>(peek(1))))) {
        number();
      } else if (c == '"') {
        std::string ignored;
        literal("", ignored);
      } else if (c == '\'') {
        charLiteral();
      } else {
        advance();
      }
    }
    return uses;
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

  // Reads a string literal at the opening quote (its prefix already read) and appends its value.
  bool literal(const std::string& prefix, std::string& out) {
    advance();
    if (!prefix.empty() && prefix.back() == 'R') {
      std::size_t open = s_.find('(', i_);
      if (open == std::string_view::npos) return false;
      std::string close = ")" + std::string(s_.substr(i_, open - i_)) + "\"";
      while (i_ <= open) advance();
      std::size_t end = s_.find(close, i_);
      if (end == std::string_view::npos) end = s_.size();
      out += s_.substr(i_, end - i_);
      while (i_ < std::min(end + close.size(), s_.size())) advance();
      return true;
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
    if (done() || peek() != '"') return false;
    advance();
    return true;
  }

  // After tr or N_: a parenthesised sequence of string literals and nothing else is a key.
  void call(std::vector<keyUse>& uses) {
    int line = line_;
    skipSpace();
    if (peek() != '(') return;
    advance();
    std::string key;
    bool any = false;
    for (;;) {
      skipSpace();
      std::size_t at = i_;
      std::string prefix;
      if (identChar(peek()) && !std::isdigit(static_cast<unsigned char>(peek()))) {
        prefix = identifier();
        if (!isStringPrefix(prefix) || peek() != '"') {
          i_ = at;  // not a literal; lex it again as code
          return;
        }
      }
      if (peek() != '"') break;
      if (!literal(prefix, key)) return;
      any = true;
    }
    if (any && peek() == ')') uses.push_back({key, line});
  }
};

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

// Every use of a key in the repository's C++ sources, by key, as "file:line".
std::map<std::string, std::vector<std::string>> keyUses() {
  std::map<std::string, std::vector<std::string>> uses;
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
    for (const auto& u : keyScanner(readFile(it->path())).scan())
      uses[u.key].push_back(where + ":" + std::to_string(u.line));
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
      {R"c(tr(name); tr("a" + b); attr("不是"); str("也不是"); tr();)c", {}, {}},
      {R"c(// tr("注释")
/* N_("块") */ s = "tr(\"字符串\")"; c = '"'; n = 1'000; tr("末"))c",
       {"末"},
       {2}},
      {"ferrow::tr(\"限定\");\nobj.tr(\"成员\");", {"限定", "成员"}, {1, 2}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> keys;
    std::vector<int> lines;
    for (const auto& u : keyScanner(c.src).scan()) {
      keys.push_back(u.key);
      lines.push_back(u.line);
    }
    EXPECT_EQ(keys, c.keys) << c.src;
    EXPECT_EQ(lines, c.lines) << c.src;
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
      ADD_FAILURE() << "\"" << key << "\" used at " << where.front()
                    << (where.size() > 1 ? " (and " + std::to_string(where.size() - 1) + " more)" : "")
                    << " is missing from resources/i18n";
  }
  for (const auto& [key, e] : table) {
    auto want = placeholders(key);
    for (std::size_t i = 0; i < translationCount; ++i) {
      auto got = placeholders(e.translations[i]);
      if (got == want) continue;
      auto used = uses.find(key);
      ADD_FAILURE() << e.file << ": \"" << key << "\" in " << translationNames[i] << " has placeholders "
                    << joined(got) << ", the key " << joined(want)
                    << (used != uses.end() ? " (used at " + used->second.front() + ")" : "");
    }
  }
}

}  // namespace
}  // namespace ferrow
