// The one kind of error bankkit's libraries return: what failed, why, and
// the system's error number where there is one. Library code returns it and
// prints nothing; the commands word it for the console or for JSON.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace bankkit {

struct Failure {
  std::string what;  // what failed: a path, "MANIFEST:12", ...; may be empty
  std::string why;   // the reason, as the end of a message
  int error = 0;     // the system's error number; 0 when there is none

  // "WHAT: WHY", or WHY alone when nothing is named.
  std::string message() const { return what.empty() ? why : what + ": " + why; }

  // The system's reason for `error_number` (strerror) about `what`.
  static Failure system(std::string what, int error_number) {
    return Failure{std::move(what), std::strerror(error_number), error_number};
  }
};

// A value, or the Failure that kept it from being made.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// Done, or the Failure that stopped it.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)) {}

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Failure& failure() const { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

using Status = Result<void>;

}  // namespace bankkit
