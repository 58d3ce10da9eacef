#pragma once
// The listing reply (frame kind 11): the names and sizes of the offered files, answered for peers
// that ask although this app never asks itself.
#include <cstdint>

#include "base/conn.h"

namespace ferrow {

// The listing reply with count 0: what a listing request gets when nothing may be listed.
void writeEmptyListing(conn& w, int64_t id);

}  // namespace ferrow
