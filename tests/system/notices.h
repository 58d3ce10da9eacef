#pragma once
// The notifications a computer's user sees: a stand-in notification server on its session bus
// (ferrow_notifyd_standin) and what it has been shown so far.
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "tests/system/computer.h"

namespace ferrow::bed {

struct notice {
  std::string title;
  std::string text;
};

class noticeWatch {
 public:
  // Starts the server on c's desktop session.
  static result<std::unique_ptr<noticeWatch>> start(computer& c);

  // Every notification shown since the start, oldest first.
  const std::vector<notice>& shown();
  // Whether one with this title and text shows within the time.
  bool shows(const std::string& title, const std::string& text, steady::duration within);

 private:
  explicit noticeWatch(std::unique_ptr<childProcess> server) : server_(std::move(server)) {}
  std::unique_ptr<childProcess> server_;
  std::string partial_;
  std::vector<notice> shown_;
};

}  // namespace ferrow::bed
