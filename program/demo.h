#pragma once
// The demo of --demo: a private bus folder with a simulated box plugged in, and a
// private documents folder whose firmware folder holds two sample images and the
// flasher stand-in, so that every window can be tried without hardware and without
// touching the user's own folders.

#include <QString>
#include <memory>

#include "platform.h"

class Demo {
 public:
  Demo();
  ~Demo();
  // Points p at the demo's folders and bus; false with *error when it cannot start.
  bool setUp(Platform &p, QString *error);

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

// Removes the temporary folders that demos of this user left when they were killed;
// the folder of a demo that still runs stays.
void removeDemoLeftovers();
