/*
 * Detaches a session's lanes under its mutex and closes them only after unlocking, so no close
 * runs with mu held.
 */
#include "session/dual.h"

namespace ferrow {

void laneSet::close() const {
  for (const auto& c : lane)
    if (c) c->close();
}

void dualState::closeIn() {
  laneSet taken;
  {
    std::lock_guard lock(mu);
    std::swap(taken, in);
    key.clear();
  }
  taken.close();
}

void dualState::closeOut() {
  laneSet taken;
  {
    std::lock_guard lock(mu);
    std::swap(taken, out);
  }
  taken.close();
}

}  // namespace ferrow
