#pragma once
// Lists of computers with a button each: the rows of discovered computers shared by the network
// panel, the add-device dialog and the main window's nearby list, the modal device browser, and
// the nearby list itself. Main thread only.
#include <QAbstractButton>
#include <QScrollArea>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "direct/net/candidate.h"
#include "shell/toolkit.h"

namespace ferrow {

inline constexpr int discoveryRowHeight = 54;
inline constexpr int browserWidth = 556;
inline constexpr int browserRowHeight = 64;
inline constexpr int browserRowsShown = 6;
inline constexpr int scrollBarGap = 8;  // between a list's rows and its scroll bar
inline constexpr int nearbyRowWidth = 516;
// The nearby list is computed again at most this often.
inline constexpr std::chrono::seconds nearbyInterval{1};

// One row of a device browser: two lines of text and the button's title; candidate is set for a
// discovered computer that is not paired yet.
struct deviceLine {
  std::string title;
  std::string detail;
  std::string action;
  candidatePtr candidate;
};

// A scroll area at r on parent: vertical scroll bar only when needed, no frame, no background of
// its own.
QScrollArea* discoveryScroll(QWidget* parent, rect r);

using candidatePick = std::function<void(QAbstractButton* row, const candidatePtr& c)>;
// Fills scroll with one row per candidate (54 high, at least two rows' height, a single row in
// the middle) whose "配对" button calls pick; returns which button stands for which computer.
std::map<QAbstractButton*, candidatePtr> discoveryRows(QScrollArea* scroll,
                                                       const std::vector<candidatePtr>& candidates, int width,
                                                       candidatePick pick);

// Shows rows in a modal with the single button "取消": the index of the row whose button was
// pressed, else -1. Without rows an alert says "没有可用连接" and the result is -1.
int deviceBrowser(const std::string& title, const std::string& text, const std::vector<deviceLine>& rows);

// The main window's nearby list: discovered computers while nothing is connected.
class nearbyList {
 public:
  using clockFn = std::function<std::chrono::steady_clock::time_point()>;
  // area is where the rows go (a scroll area); source gives the current candidates.
  nearbyList(QScrollArea* area, std::function<std::vector<candidatePtr>()> source, candidatePick pick,
             clockFn now = std::chrono::steady_clock::now);

  // Shows (or clears) the list; true when it holds a computer. The candidates are taken again at
  // most once per nearbyInterval, and the rows are rebuilt only when they changed.
  bool refresh(bool show);
  const std::vector<candidatePtr>& shown() const { return shown_; }
  // How often the rows were built, for tests of the cache.
  int builds() const { return builds_; }

 private:
  QScrollArea* area_;
  std::function<std::vector<candidatePtr>()> source_;
  candidatePick pick_;
  clockFn now_;
  std::vector<candidatePtr> shown_;
  std::chrono::steady_clock::time_point next_{};
  int builds_ = 0;
};

}  // namespace ferrow
