/*
 * Checks how a display language is chosen and how texts, counts and numbers are then written in
 * it. The current language and the chosen entry are process-wide state, so the fixture puts both
 * back to 0 after each test, and a test that asks for a text sets its language first. Except in
 * the lookup test, which brings its own table, the expected texts are the program's real
 * translations and must follow when those are reworded.
 */
#include "core/locale.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ferrow {
namespace {

class localeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    setLanguage(0);
    setChosenEntry(0);
  }
};

// Letter case, '-' or '_' and a suffix such as ".UTF-8" make no difference to the match. A tag
// with no entry of its own, like "sv" or the empty one, gives 2, English, and not the source
// language 0.
TEST_F(localeTest, MatchLocale) {
  struct {
    const char* tag;
    int want;
  } cases[] = {
      {"zh-TW", 1}, {"zh_Hant_HK", 1}, {"zh-Hant", 1},     {"zh-MO", 1},   {"zh-CHT", 1},
      {"zh-CN", 0}, {"zh", 0},         {"zh_TW.UTF-8", 1}, {"ZH_hans", 0}, {"pt-PT", 8},
      {"pt_BR", 8}, {"en-GB", 2},      {"sv", 2},          {"", 2},        {"ja-JP", 3},
      {"ko", 4},    {"de-AT", 5},      {"fr_CA", 6},       {"es-419", 7},  {"en_US.UTF-8", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(matchLocale(c.tag), c.want) << c.tag;
}

// The entry is the language index plus one, which leaves 0 for following the system: "en" gives
// language 2 and entry 3. The last case holds a valid code padded to 4098 bytes; being over
// languageFileMax it is refused, although trimming would have left "en".
TEST_F(localeTest, LoadLocaleFromLanguageFile) {
  struct {
    std::optional<std::string> file;  // nullopt: no language file
    const char* systemTag;
    int language;
    int entry;
  } cases[] = {
      {"en\n", "zh-CN", 2, 3},
      {"EN", "ja-JP", 3, 0},  // not a code: the system decides
      {std::nullopt, "de-AT", 5, 0},
      {"auto", "fr", 6, 0},
      {"", "es-419", 7, 0},
      {" \tzh-Hant \r\n", "en", 1, 2},
      {"zh-Hans", "ko", 0, 1},
      {"pt-BR", "en-US", 8, 9},
      {"en" + std::string(languageFileMax, ' '), "ja", 3, 0},
  };
  auto dir = std::filesystem::path(::testing::TempDir()) / "ferrow-locale-test";
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (c.file) std::ofstream(dir / "language", std::ios::binary) << *c.file;
    // Language 4 and entry 7 are expected by none of the cases, so a load that leaves either value
    // untouched fails.
    setLanguage(4);
    setChosenEntry(7);
    loadLocale(dir, c.systemTag);
    EXPECT_EQ(currentLanguage(), c.language) << c.file.value_or("(none)") << " / " << c.systemTag;
    EXPECT_EQ(chosenEntry(), c.entry) << c.file.value_or("(none)") << " / " << c.systemTag;
  }
  // A language "file" that cannot be read counts as empty; a FIFO does not wait for a writer.
  for (const char* kind : {"folder", "fifo"}) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (kind == std::string("folder"))
      std::filesystem::create_directories(dir / "language");
    else
      ASSERT_EQ(::mkfifo((dir / "language").c_str(), 0600), 0);
    // Only the entry is preset. The language is still 3 from the last case above, so finding 4
    // shows that the system tag was used.
    setChosenEntry(7);
    loadLocale(dir, "ko-KR");
    EXPECT_EQ(currentLanguage(), 4) << kind;
    EXPECT_EQ(chosenEntry(), 0) << kind;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(localeTest, LookupInTable) {
  translationTable table{
      {"键", {"鍵", "", "キー", "키", "Schlüssel", "clé", "clave", "chave"}},
  };
  EXPECT_EQ(lookup(table, "键", 0), "键");
  EXPECT_EQ(lookup(table, "键", 1), "鍵");
  EXPECT_EQ(lookup(table, "键", 2), "") << "an empty translation is shown as such";
  EXPECT_EQ(lookup(table, "键", 8), "chave");
  EXPECT_EQ(lookup(table, "别的键", 3), "别的键");
  // Language 9 would be position 8 of an eight-element list; the key comes back instead of a read
  // past its end.
  EXPECT_EQ(lookup(table, "键", 9), "键");
}

TEST_F(localeTest, SentencesWithValuesAreTranslatedWhole) {
  struct {
    int language;
    std::string want;
  } cases[] = {
      {0, "正在接收来自 box 的文件"},          {2, "Receiving files from box"},
      {3, "box からファイルを受信しています"}, {4, "box에서 파일을 받는 중"},
      {5, "Dateien von box werden empfangen"},
  };
  for (const auto& c : cases) {
    setLanguage(c.language);
    EXPECT_EQ(tr("正在接收来自 %s 的文件", "box"), c.want);
  }
  setLanguage(2);
  EXPECT_EQ(tr("已连接 %s", "100%s"), "Connected to 100%s") << "a value is never a format";
  // tr does not choose between plural forms, so the English text of this key has to be a single
  // form without '|'.
  EXPECT_EQ(tr("%d 项", 3), "3 items");
}

// A count takes the form its language uses for it: no "1 items".
TEST_F(localeTest, CountsTakeTheLanguagesPluralForm) {
  // Zero tells the plural rules apart: English writes "0 items", while French and Portuguese use
  // the singular.
  struct {
    int language;
    int count;
    std::string want;
  } cases[] = {
      {0, 1, "a · 1 项"},       {2, 1, "a · 1 item"},     {2, 0, "a · 0 items"},   {2, 2, "a · 2 items"},
      {5, 1, "a · 1 Objekt"},   {5, 3, "a · 3 Objekte"},  {6, 0, "a · 0 élément"}, {6, 1, "a · 1 élément"},
      {6, 2, "a · 2 éléments"}, {7, 1, "a · 1 elemento"}, {8, 0, "a · 0 item"},    {8, 5, "a · 5 itens"},
      {3, 1, "a · 1 項目"},     {1, 2, "a · 2 項"},
  };
  for (const auto& c : cases) {
    setLanguage(c.language);
    // The count goes in twice: first to choose the form, then as the value for "%d".
    EXPECT_EQ(trCount("%s · %d 项", c.count, "a", c.count), c.want) << c.language << " " << c.count;
  }
  // A translation with one form serves every count.
  setLanguage(2);
  EXPECT_EQ(countForm("%d MiB", 1), "%d MiB");
}

// Digits are rounded and not grouped (3.14159 with three decimals is "3,142", a million has no
// separators), and with no decimals the point is left out too.
TEST_F(localeTest, NumbersUseTheLanguagesDecimalPoint) {
  struct {
    int language;
    double value;
    int decimals;
    std::string want;
  } cases[] = {
      {0, 2.5, 2, "2.50"},      {2, 1023.94, 1, "1023.9"}, {3, 0.125, 1, "0.1"}, {5, 2.5, 2, "2,50"},
      {6, 3.14159, 3, "3,142"}, {7, 12, 0, "12"},          {8, -1.5, 1, "-1,5"}, {1, 1e6, 2, "1000000.00"},
  };
  for (const auto& c : cases) {
    setLanguage(c.language);
    EXPECT_EQ(decimal(c.value, c.decimals), c.want) << c.language << " " << c.value;
  }
}

TEST_F(localeTest, TrUsesTheCompiledTable) {
  setLanguage(2);
  EXPECT_EQ(tr("语言"), "Language");
  const std::string missing = "表中没有的文本";  // a variable, so the translation check skips it
  EXPECT_EQ(tr(missing), missing);
  setLanguage(3);
  EXPECT_EQ(tr("语言"), "言語");
  setLanguage(42);  // ignored
  EXPECT_EQ(currentLanguage(), 3);
  setLanguage(0);
  EXPECT_EQ(tr("语言"), "语言");
}

}  // namespace
}  // namespace ferrow
