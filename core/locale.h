#pragma once
// The nine display languages and the text lookup. Every user-visible text is written in the code
// as its Simplified-Chinese source text, `tr("…")`, and looked up at the moment it is shown.
// Keys that are kept in tables and looked up later are marked `N_("…")` where they are written,
// so the translation check finds them.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/printf.h>

#define N_(s) s

namespace ferrow {

struct language {
  std::string_view code;
  std::string_view name;  // shown in its own language
  char decimalPoint;      // between the whole and the fractional digits of a number
};

inline constexpr std::array<language, 9> languages{{
    {"zh-Hans", "简体中文", '.'},
    {"zh-Hant", "繁體中文", '.'},
    {"en", "English", '.'},
    {"ja", "日本語", '.'},
    {"ko", "한국어", '.'},
    {"de", "Deutsch", ','},
    {"fr", "Français", ','},
    {"es", "Español", ','},
    {"pt-BR", "Português (Brasil)", ','},
}};

// The language file holds one code; anything longer is not a language file.
inline constexpr std::size_t languageFileMax = 4096;

// Source text → its translations for the languages 1..8 of `languages`.
using translationTable = std::unordered_map<std::string, std::vector<std::string>>;

// The lookup behind tr for any table: the translation at language − 1, which may be empty; the
// key itself for language 0 and for keys the table lacks.
std::string lookup(const translationTable& table, std::string_view key, int language);

// The translation of key in the current language. Safe from any thread once the language is set.
std::string tr(std::string_view key);
// A sentence with values: the translation of key with its placeholders ("%s", "%d", …) filled in
// order. Every translation keeps the placeholders of its key, so the words around a value are
// translated whole, in the order the language needs.
template <class... A>
requires(sizeof...(A) > 0) std::string tr(std::string_view key, const A&... values) {
  return fmt::sprintf(tr(key), values...);
}

// Whether a count of n takes the singular form in languages[language] (never in a language without
// plural forms).
bool singular(int language, long long n);
// The form of a translation for a count of n: a translation of a language with plural forms may
// hold two, the singular first ("%d item|%d items"); one without '|' serves every count.
std::string countForm(std::string_view translation, long long n);
// A sentence about a count of n: tr(key, values…) in the form the current language uses for n.
template <class... A>
std::string trCount(std::string_view key, long long n, const A&... values) {
  return fmt::sprintf(countForm(tr(key), n), values...);
}

// value with that many decimals, written with the current language's decimal point ("2,50" in
// German).
std::string decimal(double value, int decimals);

// The translation of key in languages[index] (the key itself for 0 and for unknown keys).
std::string trIn(std::string_view key, int index);

// Language index for a system language tag such as "zh_Hant_HK" or "pt-PT".
int matchLocale(std::string_view tag);

// Reads the "language" file of the configuration folder and sets the current language and the
// chosen entry (0 = follow the system, 1..9 = languages 0..8).
void loadLocale(const std::filesystem::path& folder, std::string_view systemTag);

int currentLanguage();
int chosenEntry();
void setChosenEntry(int entry);
// Sets the current language directly; for start-up and tests only. Indexes outside the table are
// ignored.
void setLanguage(int index);

}  // namespace ferrow
