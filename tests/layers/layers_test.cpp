// The folders are the layers: a file may include headers of its own layer and of the layers below
// it, never of a layer above, and the engine layers never see Qt. Reads this checkout's sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct layer {
  std::set<std::string> uses;  // folders whose headers it may include, besides its own
  bool qt = false;             // may include Qt headers
};

// Keys are folders relative to the source root; the longest one that holds a file is its layer.
const std::map<std::string, layer>& layers() {
  static const std::map<std::string, layer> table = [] {
    std::map<std::string, layer> t;
    t["resources"] = {};
    // The FerrowNetwork helper: a program of its own that links nothing of the app above base/.
    t["network"] = {{"base"}};
    t["cmake"] = {};
    t["base"] = {};
    t["core"] = {{"base", "resources"}};
    t["wire"] = {{"base", "core"}};
    t["session"] = {{"base", "core", "wire"}};
    t["files"] = {{"base", "core", "wire", "session"}};
    // The paste flow runs on the desktop's panels and file-manager query, without Qt.
    t["files/paste"] = {{"base", "core", "wire", "session", "files", "platform"}};
    t["direct"] = {{"base", "core", "wire", "session", "files"}};
    t["direct/lanes"] = t["direct"];
    t["platform"] = {{"base", "core"}};
    t["platform/qt"] = {{"base", "core", "platform"}, true};
    t["clipboard"] = {{"base", "core", "wire", "session", "platform"}};
    t["shell"] = {{"base", "core", "platform"}, true};
    // Dialogs and panels: their subsystem and below, built with the toolkit.
    t["update"] = {{"base", "core"}};
    t["remote"] = {{"base", "core", "wire", "session", "files", "direct", "platform"}};
    t["files/panels"] = {{"base", "core", "wire", "session", "files", "platform", "shell"}, true};
    t["files/guide/dialogs"] = {{"base", "core", "files", "shell"}, true};
    t["direct/dialogs"] = {{"base", "core", "wire", "session", "files", "platform", "shell"}, true};
    t["app"] = {{"base", "core", "wire", "session", "files", "direct", "platform", "clipboard", "shell",
                 "update", "remote", "resources"},
                true};
    t["bench"] = {{"base", "core", "wire", "session", "files", "direct", "platform", "clipboard", "shell",
                   "update", "remote", "app", "tests"},
                  true};
    t["tests"] = t["bench"];
    t["tests"].uses.erase("tests");
    return t;
  }();
  return table;
}

std::string layerOf(const std::string& rel) {
  std::string best;
  for (const auto& [key, l] : layers())
    if (rel.rfind(key + "/", 0) == 0 && key.size() > best.size()) best = key;
  return best;
}

std::string topFolder(const std::string& include) {
  auto slash = include.find('/');
  return slash == std::string::npos ? std::string() : include.substr(0, slash);
}

struct finding {
  std::string file;
  std::string include;
};

std::vector<std::string> sources() {
  std::vector<std::string> out;
  fs::path root = FERROW_SOURCE_DIR;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), root).string();
    if (it->is_directory() && (rel == "build" || rel[0] == '.')) {
      it.disable_recursion_pending();
      continue;
    }
    auto ext = it->path().extension();
    if (it->is_regular_file() && (ext == ".cpp" || ext == ".h")) out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(layers, noFileIncludesAHigherLayer) {
  static const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
  static const std::regex qt(R"(^\s*#\s*include\s*<Q[A-Za-z]*>)");
  std::vector<finding> upward, qtInEngine;
  std::vector<std::string> unplaced;
  auto files = sources();
  ASSERT_GT(files.size(), 100u);
  for (const auto& rel : files) {
    std::string own = layerOf(rel);
    if (own.empty()) {
      unplaced.push_back(rel);
      continue;
    }
    std::ifstream in(fs::path(FERROW_SOURCE_DIR) / rel);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_search(line, m, quoted)) {
        std::string inc = m[1], top = topFolder(inc);
        bool ok = top.empty() || top == topFolder(own + "/") || inc.rfind(own + "/", 0) == 0 ||
                  layers().at(own).uses.contains(top);
        if (!ok) upward.push_back({rel, inc});
      } else if (std::regex_search(line, qt) && !layers().at(own).qt) {
        qtInEngine.push_back({rel, line});
      }
    }
  }
  for (const auto& f : upward) ADD_FAILURE() << f.file << " includes " << f.include;
  for (const auto& f : qtInEngine) ADD_FAILURE() << f.file << " includes Qt: " << f.include;
  for (const auto& f : unplaced) ADD_FAILURE() << f << " is in no layer of the table";
}

// The table itself: a layer may only use layers that exist, and never one that uses it back; no
// layer reaches into the helper program.
TEST(layers, tableHasNoCycles) {
  const auto& t = layers();
  for (const auto& [key, l] : t) {
    EXPECT_FALSE(l.uses.contains("network")) << key << " uses the helper program";
    for (const auto& u : l.uses) {
      ASSERT_TRUE(t.contains(u)) << key << " uses " << u;
      EXPECT_FALSE(t.at(u).uses.contains(topFolder(key + "/"))) << key << " and " << u << " use each other";
    }
  }
}

}  // namespace
