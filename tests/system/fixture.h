#pragma once
// The GoogleTest side of the bed: a fresh bed per test, skipped with its reason where the machine
// cannot run it, sanitizer reports of the apps turned into failures, and a record of the screens
// and logs kept when a test fails.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "tests/system/bed.h"
#include "tests/system/user.h"

namespace ferrow::bed {

// The value of r; a bed step that fails ends the test with its message.
template <class T>
T must(result<T> r) {
  if (!r) throw std::runtime_error(r.err().text);
  return std::move(*r);
}
inline void must(result<void> r) {
  if (!r) throw std::runtime_error(r.err().text);
}

class bedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = unavailable(FERROW_APP);
    if (!why.empty()) GTEST_SKIP() << "system bed unavailable: " << why;
    bed_ = must(testBed::make(FERROW_APP));
  }

  void TearDown() override {
    if (!bed_) return;
    for (const auto& c : bed_->computers()) EXPECT_EQ(c->sanitizerReports(), "") << c->name;
    if (HasFailure()) {
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      std::filesystem::path dir = std::filesystem::path(FERROW_RECORDS) / info->name();
      bed_->record(dir);
      std::cout << "screens and logs of the failed run: " << dir.string() << "\n";
    }
    bed_.reset();
  }

  // A computer with the sync code saved and Ferrow running.
  computer& started(const std::string& name, const std::string& code = "1234") {
    computer* c = must(bed_->add(name, code));
    must(c->start());
    return *c;
  }

  void restart(computer& c) {
    c.stop();
    must(c.start());
  }

  std::unique_ptr<testBed> bed_;
};

}  // namespace ferrow::bed
