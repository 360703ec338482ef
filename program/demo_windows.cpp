#include "demo.h"

// The simulated box is a pseudo-terminal, which Windows does not have.
struct Demo::Private {};

Demo::Demo() = default;
Demo::~Demo() = default;

bool Demo::setUp(Platform &, QString *error) {
  *error = QStringLiteral("The simulated box needs a pseudo-terminal; the demo runs on Linux only.");
  return false;
}

void removeDemoLeftovers() {}
