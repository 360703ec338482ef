// zuvanto-flasher-sim: stands in for dfu-programmer towards the simulated
// bootloader of a bus folder (see sim/flasherstandin.h).
#include "flasherstandin.h"

#include <QString>
#include <QStringList>

int main(int argc, char **argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  return runFlasherStandIn(args);
}
