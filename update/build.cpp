/*
 * Describes this build to the updater, with the feed's settings and version fixed at compile time.
 */
#include "update/flow.h"

namespace ferrow {

Client updateClient() {
  Client c;
  c.Origin = FERROW_UPDATE_ORIGIN;
  c.Key = FERROW_UPDATE_KEY;
  c.Track = FERROW_UPDATE_TRACK;
  c.Platform = "linux";
  c.Current = FERROW_VERSION;
  return c;
}

bool packagedBuild() {
  return FERROW_PACKAGED;
}

}  // namespace ferrow
