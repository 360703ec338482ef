#pragma once
// Keeps a box session's send operations quiet as a running handshake does, without
// a handshake: for cases about what the windows do meanwhile.

#include "boxsession.h"

class HandshakeHold {
 public:
  // From now on until set again with on false; a handshake ends the hold as well.
  static void set(BoxSession &session, bool on) {
    if (on)
      session.m_state.link = BoxState::Link::Handshaking;
    else
      session.m_state.link = session.connected() ? BoxState::Link::Open : BoxState::Link::Closed;
  }
};
