#pragma once
// Operations return a value or the failure that stopped them, as text with what the runner turns
// into notices.
#include <string>
#include <utility>
#include <variant>

namespace ferrow::embedded {

struct failure {
  std::string text;
  std::string need;  // the node daemon version that would have done it, when this one is too old
  // The node was shut down because it could not close inbound again: nothing of it runs.
  bool nodeEnded = false;
};

struct done {};

// outcome<> is for operations that return nothing but may fail.
template <class T = done>
class outcome {
 public:
  outcome(T v) : v_(std::move(v)) {}
  outcome(failure f) : v_(std::move(f)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const failure& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, failure> v_;
};

}  // namespace ferrow::embedded
