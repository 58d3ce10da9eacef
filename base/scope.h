#pragma once
// Clean-up that runs when a scope ends, however it ends.

namespace ferrow {

template <class F>
struct onExit {
  F f;
  ~onExit() { f(); }
};
template <class F>
onExit(F) -> onExit<F>;

}  // namespace ferrow
