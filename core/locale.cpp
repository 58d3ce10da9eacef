/*
 * Finds the user's texts in the current language and picks that language at start. The Chinese
 * wording is both the key and language 0, so the tables have one column fewer than there are
 * languages. They are decoded once, and setLanguage forces this before it publishes a new index.
 * The language in use and the chosen entry are kept apart: the entry is 0 while the system's
 * language is followed, otherwise the language index plus one.
 */
#include "core/locale.h"

#include <algorithm>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/utf8.h"
#include "resources/embedded.h"

namespace ferrow {
namespace {

constexpr std::size_t translationCount = languages.size() - 1;

// The table is part of the build: a file that does not decode is a build fault, so the program
// stops at once instead of showing untranslated texts.
[[noreturn]] void badTable(const char* file, const std::string& why) {
  std::fprintf(stderr, "translation table %s: %s\n", file, why.c_str());
  std::abort();
}

translationTable decodeTable() {
  translationTable t;
  for (int i = 0; i < translationFiles_count; ++i) {
    const auto& f = translationFiles[i];
    auto j = parseJson(f.text());
    if (!j.is_object()) badTable(f.name, "does not decode");
    for (auto& [key, value] : j.items()) {
      if (!value.is_array() || value.size() != translationCount) badTable(f.name, "bad entry " + key);
      std::vector<std::string> row;
      for (auto& v : value) {
        if (!v.is_string()) badTable(f.name, "bad entry " + key);
        row.push_back(v.get<std::string>());
      }
      t.emplace(key, std::move(row));
    }
  }
  return t;
}

const translationTable& translations() {
  static const translationTable t = decodeTable();
  return t;
}

std::atomic<int> current{0};
std::atomic<int> chosen{0};

std::string trim(std::string s) {
  // Takes an unsigned char because isspace is undefined for negative values, which bytes above
  // 0x7F can be as plain char.
  auto issp = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && issp(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && issp(s[i])) ++i;
  return s.substr(i);
}

// The trimmed language file; empty when it is missing, unreadable, no regular file or too long to
// be one.
std::string readLanguageFile(const std::filesystem::path& file) {
  auto text = readFile(file, languageFileMax);
  return text ? trim(std::move(*text)) : std::string();
}

}  // namespace

std::string lookup(const translationTable& table, std::string_view key, int language) {
  if (language <= 0) return std::string(key);
  auto it = table.find(std::string(key));
  if (it == table.end() || static_cast<std::size_t>(language) > it->second.size()) return std::string(key);
  // Language 0 has no column, so language 2 reads element 1 of the row.
  return it->second[static_cast<std::size_t>(language) - 1];
}

std::string trIn(std::string_view key, int index) {
  std::string t = lookup(translations(), key, index);
  // Unlike tr, this also falls back to the key when the translation is an empty string.
  return t.empty() ? std::string(key) : t;
}

std::string tr(std::string_view key) {
  // Relaxed is enough: the index is a lone value, and the table is guarded by the initialization
  // of its own static.
  int lang = current.load(std::memory_order_relaxed);
  if (lang == 0) return std::string(key);
  return lookup(translations(), key, lang);
}

bool singular(int language, long long n) {
  if (language < 0 || static_cast<std::size_t>(language) >= languages.size()) return false;
  std::string_view code = languages[static_cast<std::size_t>(language)].code;
  // French and Brazilian Portuguese count zero as one; Chinese, Japanese and Korean have no plural.
  if (code == "fr" || code == "pt-BR") return n == 0 || n == 1;
  if (code == "en" || code == "de" || code == "es") return n == 1;
  return false;
}

std::string countForm(std::string_view translation, long long n) {
  // With English current, "%d file|%d files" gives the first part for 1 and the second for 0 or 5.
  // Languages without a plural take the second part.
  auto bar = translation.find('|');
  if (bar == std::string_view::npos) return std::string(translation);
  return std::string(singular(currentLanguage(), n) ? translation.substr(0, bar)
                                                    : translation.substr(bar + 1));
}

std::string decimal(double value, int decimals) {
  std::string text = fmt::sprintf("%.*f", decimals, value);
  // The index needs no range test: current starts at 0 and setLanguage refuses values outside
  // languages.
  char point = languages[static_cast<std::size_t>(currentLanguage())].decimalPoint;
  if (auto dot = text.find('.'); dot != std::string::npos) text[dot] = point;
  return text;
}

int matchLocale(std::string_view tag) {
  std::string t = asciiLower(tag);
  std::replace(t.begin(), t.end(), '_', '-');
  std::string primary = t.substr(0, t.find('-'));
  // Chinese is settled before the loop, which compares only the primary part and could not tell
  // the two scripts apart. "zh_TW.UTF-8" becomes "zh-tw.utf-8" and gives 1. The numbers returned
  // here and at the end are positions in languages, so its order matters.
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
  std::string text = readLanguageFile(folder / "language");
  for (std::size_t i = 0; i < languages.size(); ++i) {
    // The file must hold a code exactly, including case; anything else counts as no choice and the
    // system's tag decides.
    if (text == languages[i].code) {
      setLanguage(static_cast<int>(i));
      chosen = static_cast<int>(i) + 1;
      return;
    }
  }
  chosen = 0;
  setLanguage(matchLocale(systemTag));
}

int currentLanguage() {
  return current.load();
}
int chosenEntry() {
  return chosen.load();
}
void setChosenEntry(int entry) {
  // Records the entry only; the texts change language through setLanguage.
  chosen = entry;
}

void setLanguage(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= languages.size()) return;
  translations();  // decode before any task may look a text up
  current = index;
}

}  // namespace ferrow
