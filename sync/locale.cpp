/*
 * Looks display texts up by key in translation tables embedded in the program. Language 0 is that
 * of the keys themselves, so tr returns the key for it without touching the table. loadLocale sets
 * the language from the saved file, else from the system's tag. The language in use and the chosen
 * entry are separate atomics, so a choice can be recorded without changing the texts on show.
 */
#include "sync/locale.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "resources/embedded.h"

namespace ferrow {
namespace {

using table = std::unordered_map<std::string, std::vector<std::string>>;

// The table is part of the build: a file that does not decode is a build fault, so the program
// stops at once instead of showing untranslated texts.
table decodeTable() {
  table t;
  for (int i = 0; i < translationFiles_count; ++i) {
    const auto& f = translationFiles[i];
    auto j = nlohmann::json::parse(f.text(), nullptr, false);
    if (!j.is_object()) {
      std::fprintf(stderr, "translation table %s does not decode\n", f.name);
      std::abort();
    }
    for (auto& [key, value] : j.items()) {
      // The first language has no column: with 4 languages each row needs 3 values. This keeps the
      // index lang - 1 in tr inside the row.
      if (!value.is_array() || value.size() != languages.size() - 1) {
        std::fprintf(stderr, "translation table %s: bad entry %s\n", f.name, key.c_str());
        std::abort();
      }
      std::vector<std::string> row;
      for (auto& v : value) row.push_back(v.is_string() ? v.get<std::string>() : std::string());
      // A key that occurs again, here or in a later file, keeps its first row.
      t.emplace(key, std::move(row));
    }
  }
  return t;
}

const table& translations() {
  static const table t = decodeTable();
  return t;
}

std::atomic<int> current{0};
// 0 when no saved language applies, else the language's index plus 1.
std::atomic<int> chosen{0};

std::string trim(std::string s) {
  auto issp = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && issp(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && issp(s[i])) ++i;
  return s.substr(i);
}

}  // namespace

std::string tr(std::string_view key) {
  int lang = current.load(std::memory_order_relaxed);
  if (lang == 0) return std::string(key);
  const auto& t = translations();
  auto it = t.find(std::string(key));
  if (it == t.end()) return std::string(key);
  return it->second[lang - 1];
}

// Gives an index into languages, ignoring case and taking _ as -. "zh_TW" becomes "zh-tw", whose
// "-tw" gives 1; plain "zh" gives 0. A tag whose primary part matches no language gives 2.
int matchLocale(std::string_view tag) {
  std::string t(tag);
  for (char& c : t) {
    if (c == '_') c = '-';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string primary = t.substr(0, t.find('-'));
  if (primary == "zh") {
    for (const char* m : {"-hant", "-tw", "-hk", "-mo", "-cht"})
      if (t.find(m) != std::string::npos) return 1;
    return 0;
  }
  for (std::size_t i = 0; i < languages.size(); ++i) {
    std::string_view code = languages[i].code;
    if (code.substr(0, code.find('-')) == primary) return static_cast<int>(i);
  }
  return 2;
}

void loadLocale(const std::filesystem::path& folder, std::string_view systemTag) {
  std::string text;
  if (std::ifstream in(folder / "language", std::ios::binary); in) {
    std::ostringstream ss;
    ss << in.rdbuf();
    text = trim(ss.str());
  }
  for (std::size_t i = 0; i < languages.size(); ++i) {
    if (text == languages[i].code) {
      current = static_cast<int>(i);
      chosen = static_cast<int>(i) + 1;
      return;
    }
  }
  // Reached when the file is missing, empty or names no known code.
  chosen = 0;
  current = matchLocale(systemTag);
}

int currentLanguage() { return current.load(); }
int chosenEntry() { return chosen.load(); }
void setChosenEntry(int entry) { chosen = entry; }
void setLanguage(int index) {
  translations();  // decode before any task may look a text up
  current = index;
}

}  // namespace ferrow
