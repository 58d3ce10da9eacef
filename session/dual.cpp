/*
 * Closes the lanes present and leaves their pointers set.
 */
#include "session/dual.h"

namespace ferrow {

void laneSet::close() const {
  for (const auto& c : lane)
    if (c) c->close();
}

}  // namespace ferrow
