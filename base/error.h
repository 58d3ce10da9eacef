#pragma once
// Errors as values for ordinary calls, and the abort that unwinds a session or network task.
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace ferrow {

// An error: the text a user may see (already translated where it is the app's own) and, when it
// came from the system, its error code. `wrapped` keeps the cause so classification (for example
// fileIssue) can look through wrapping.
struct error {
  std::string text;
  std::error_code code;
  std::shared_ptr<const error> wrapped;

  static error sys(std::string text, int errnum) {
    return {std::move(text), {errnum, std::generic_category()}, {}};
  }
  // A new error whose cause is `cause` (the "%w" of a format).
  static error wrap(std::string text, error cause) {
    return {std::move(text), {}, std::make_shared<const error>(std::move(cause))};
  }
  // True when this error or any error it wraps has the given errno.
  bool is(int errnum) const {
    for (const error* e = this; e; e = e->wrapped.get())
      if (e->code.value() == errnum && e->code.category() == std::generic_category()) return true;
    return false;
  }
};

// Thrown by connection I/O and by protocol checks inside tasks. what() is the user-visible text.
class abortError : public std::runtime_error {
 public:
  explicit abortError(error e) : std::runtime_error(e.text), err_(std::move(e)) {}
  abortError(std::string text, std::error_code code) : abortError(error{std::move(text), code, {}}) {}
  const error& err() const { return err_; }
  const std::error_code& code() const { return err_.code; }

 private:
  error err_;
};

// result<T>: a value or an error. result<void> carries only the error.
template <class T>
class result {
 public:
  result(T v) : v_(std::move(v)) {}
  result(error e) : v_(std::move(e)) {}
  explicit operator bool() const { return v_.index() == 0; }
  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const error& err() const { return std::get<1>(v_); }

 private:
  std::variant<T, error> v_;
};

template <>
class result<void> {
 public:
  result() = default;
  result(error e) : e_(std::move(e)), failed_(true) {}
  explicit operator bool() const { return !failed_; }
  bool ok() const { return !failed_; }
  const error& err() const { return e_; }

 private:
  error e_;
  bool failed_ = false;
};

}  // namespace ferrow
