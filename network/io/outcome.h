#pragma once
// Operations return a value or the error that stopped them, as text.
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

template <class T>
class result {
 public:
  result(T v) : v_(std::move(v)) {}
  result(failure f) : v_(std::move(f)) {}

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

using outcome = result<done>;

}  // namespace ferrow::embedded
