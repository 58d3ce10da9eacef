#pragma once
// How direct networking and the pairing handshake reach the sessions of one instance: the
// live-session registry as direct networking sees it, and the registry's common entry as the
// handshake starts sessions through it.
#include "direct/net/directnet.h"
#include "direct/pairing/handshake.h"
#include "session/hub.h"

namespace ferrow {

sessionView registryView(sessionHub& h);
// Sessions started with the handshake's route selector and lane owner; the remember callback
// runs with the session's description as it stands once established.
sessionMaker sessionsOf(sessionHub& h);

}  // namespace ferrow
