/*
 * Builds a demo inside a temporary folder: a bus folder, a firmware folder with two sample images,
 * the helper set up by installFlasherStandIn, the platform's documents folder and devices
 * redirected there, and a simulated box plugged in. Any failing step makes setUp return false.
 */
#include "app/demo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/systemplatform.h"
#include "discovery/devicesources.h"
#include "sim/boxsimulator.h"
#include "sim/flasherstandin.h"

// Made only for --demo: an ordinary start leaves nothing in the temporary folder.
struct Demo::Private {
  QTemporaryDir root;
  std::unique_ptr<BoxSimulator> box;
};

Demo::Demo() : d(std::make_unique<Private>()) {}
Demo::~Demo() = default;

bool Demo::setUp(Platform &p, QString *error) {
  if (!d->root.isValid()) {
    *error = QStringLiteral("No temporary folder for the demo.");
    return false;
  }
  const QString bus = d->root.filePath(QStringLiteral("bus"));
  const QString firmware = d->root.filePath(QStringLiteral("Documents/Zuvanto Configurator/FWUpdate"));
  QDir().mkpath(bus);
  QDir().mkpath(firmware);
  for (const char *version : {"08", "09"}) {
    QFile image(QDir(firmware).filePath(QStringLiteral("Zuvanto for EasyWave V1.%1.hex").arg(QLatin1String(version))));
    if (image.open(QIODevice::WriteOnly))
      image.write(":100000000C9434000C9446000C9446000C9446006A\n:00000001FF\n");
  }
  if (installFlasherStandIn(firmware, bus, {}, error).isEmpty())
    return false;
  p.documentsDir = d->root.filePath(QStringLiteral("Documents"));
  useBusFolder(p, bus);
  d->box = std::make_unique<BoxSimulator>();
  // Private keeps the box, so it stays plugged in as long as this Demo lives.
  return d->box->plugIn(bus, QStringLiteral("DEMO1"), error);
}
