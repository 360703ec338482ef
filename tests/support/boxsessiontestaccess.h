#pragma once
// States of the box session that no box brings about on demand, for the tests of what
// depends on them alone. Only tests include this; the session names it as a friend.

#include "boxsession.h"

struct BoxSessionTestAccess {
  // Takes a version as the box's without asking it (the firmware offer with no box
  // connected).
  static void assumeVersion(BoxSession &session, int major, int minor) {
    session.m_state.versionMajor = qint16(major);
    session.m_state.versionMinor = quint8(minor);
  }
  // Keeps the send operations quiet as a running handshake does, until set again with
  // on false; a handshake ends the hold as well.
  static void holdHandshake(BoxSession &session, bool on) {
    if (on)
      session.m_state.link = BoxState::Link::Handshaking;
    else
      session.m_state.link = session.connected() ? BoxState::Link::Open : BoxState::Link::Closed;
  }
};
