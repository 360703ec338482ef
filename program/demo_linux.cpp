#include "demo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filesave.h"
#include "systemplatform.h"
#include "devicesources.h"
#include "boxsimulator.h"
#include "flasherstandin.h"

namespace {
// Held locked for as long as the demo runs; the system lets go of the lock when the
// program ends in any way, also when it is killed.
const char kLockName[] = ".in-use";
// A folder without the lock file may be one whose demo has only just made it.
constexpr qint64 kUnlockedGraceSeconds = 60;

// QTemporaryDir's name for the program's folders.
QString demoFolderPattern() { return QCoreApplication::applicationName() + QStringLiteral("-??????"); }

int lockFolder(const QString &folder) {
  const int fd = ::open(QFile::encodeName(QDir(folder).filePath(QLatin1String(kLockName))).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool isLeftover(const QString &folder) {
  struct stat st {};
  if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  const QString lock = QDir(folder).filePath(QLatin1String(kLockName));
  if (!QFileInfo::exists(lock))
    return QFileInfo(folder).lastModified().secsTo(QDateTime::currentDateTime()) > kUnlockedGraceSeconds;
  const int fd = lockFolder(folder);
  if (fd < 0) return false;  // a running demo holds it
  ::close(fd);
  return true;
}
}  // namespace

// Made only for --demo: an ordinary start leaves nothing in the temporary folder.
struct Demo::Private {
  QTemporaryDir root;
  int lock = -1;
  std::unique_ptr<BoxSimulator> box;
  ~Private() {
    box.reset();
    if (lock >= 0) ::close(lock);
  }
};

Demo::Demo() : d(std::make_unique<Private>()) {}
Demo::~Demo() = default;

void removeDemoLeftovers() {
  const QDir temporary(QDir::tempPath());
  for (const QString &name : temporary.entryList({demoFolderPattern()}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks)) {
    const QString folder = temporary.filePath(name);
    if (isLeftover(folder)) QDir(folder).removeRecursively();
  }
}

bool Demo::setUp(Platform &p, QString *error) {
  if (!d->root.isValid()) {
    *error = QStringLiteral("No temporary folder for the demo.");
    return false;
  }
  d->lock = lockFolder(d->root.path());
  const QString bus = d->root.filePath(QStringLiteral("bus"));
  const QString firmware = d->root.filePath(QStringLiteral("Documents/Zuvanto Configurator/FWUpdate"));
  QDir().mkpath(bus);
  QDir().mkpath(firmware);
  for (const char *version : {"08", "09"}) {
    const QString image =
        QDir(firmware).filePath(QStringLiteral("Zuvanto for EasyWave V1.%1.hex").arg(QLatin1String(version)));
    const QString why = saveFileWhole(image, ":100000000C9434000C9446000C9446000C9446006A\n:00000001FF\n");
    if (!why.isEmpty()) {
      *error = QStringLiteral("%1: %2").arg(image, why);
      return false;
    }
  }
  if (installFlasherStandIn(firmware, bus, {}, error).isEmpty()) return false;
  p.documentsDir = d->root.filePath(QStringLiteral("Documents"));
  useBusFolder(p, bus);
  d->box = std::make_unique<BoxSimulator>();
  return d->box->plugIn(bus, QStringLiteral("DEMO1"), error);
}
