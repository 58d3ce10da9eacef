/*
 * Runs followPlan over a table of cases, with lambdas that log each request before answering it.
 * The order of the requests is compared as well as the content kept, so a needless read fails a
 * case even when its result is right.
 */
#include "platform/readplan.h"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

struct planCase {
  const char* name;
  std::vector<std::string> offered;  // types of the change
  std::vector<std::string> wanted;
  std::map<std::string, std::string, std::less<>> source;  // what each type gives
  std::vector<std::string> files;                          // what the file list gives
  std::vector<std::string> asked;                          // what was read, in order
  std::vector<std::string> kept;                           // types in the content's data
  bool filesKept;
};

class followPlanTest : public testing::TestWithParam<planCase> {};

TEST_P(followPlanTest, readsInOrderUntilOneGivesData) {
  const auto& k = GetParam();
  std::vector<std::string> asked;
  auto content = followPlan(
      7, k.offered, [&](const auto&) { return k.wanted; },
      [&](std::string_view type) {
        asked.emplace_back(type);
        // A type missing from source gives an empty string, which followPlan takes as no data and
        // moves on from.
        auto it = k.source.find(type);
        return it == k.source.end() ? std::string() : it->second;
      },
      [&] {
        asked.emplace_back("files");
        return k.files;
      });
  EXPECT_EQ(content.change, 7);
  EXPECT_EQ(content.types, k.offered);
  EXPECT_EQ(asked, k.asked);
  std::vector<std::string> kept;
  // At most one type can turn up here, since followPlan stops at the first that gives data.
  for (const auto& [type, bytes] : content.data) kept.push_back(type);
  EXPECT_EQ(kept, k.kept);
  EXPECT_EQ(!content.files.empty(), k.filesKept);
}

const std::string png(pngType), tiff(tiffType), text(textType), fileURL(fileURLType),
    filenames(filenamesType);

// In empty_falls_through, png and tiff are offered but have no source, so all three types are
// asked in order and just text is kept. The oversized png is one byte above maxPasteboardData. In
// both_file_types_are_one_list two types are wanted, yet "files" is logged once, because an empty
// list is not asked for again under its other name.
INSTANTIATE_TEST_SUITE_P(
    cases, followPlanTest,
    testing::Values(
        planCase{"first_with_data_wins",
                 {text, png},
                 {png, text},
                 {{png, "p"}, {text, "t"}},
                 {},
                 {png},
                 {png},
                 false},
        planCase{"empty_falls_through",
                 {text, png, tiff},
                 {png, tiff, text},
                 {{text, "t"}},
                 {},
                 {png, tiff, text},
                 {text},
                 false},
        planCase{"types_not_offered_are_not_read",
                 {text},
                 {png, text},
                 {{png, "p"}, {text, "t"}},
                 {},
                 {text},
                 {text},
                 false},
        planCase{"oversized_counts_as_empty",
                 {png, text},
                 {png, text},
                 {{png, std::string(maxPasteboardData + 1, 'x')}, {text, "t"}},
                 {},
                 {png, text},
                 {text},
                 false},
        planCase{"both_file_types_are_one_list",
                 {fileURL, filenames},
                 {fileURL, filenames},
                 {},
                 {},
                 {"files"},
                 {},
                 false},
        planCase{"file_list", {fileURL, text}, {fileURL, text}, {{text, "t"}}, {"/a"}, {"files"}, {}, true},
        planCase{"nothing_wanted", {text}, {}, {{text, "t"}}, {}, {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrow
