// Fetches one address with the update's downloader as the Windows build runs it (TLS
// through Schannel, trusting the system's store), for scripts/test-windows.sh, which
// serves the files from Linux:
//   download_check <url> <target file>
// Prints "ok <bytes>" or "failed: <why>"; the exit status is 0 only for "ok".
#include <QCoreApplication>
#include <QUrl>
#include <cstdio>

#include "downloader.h"

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: download_check <url> <target file>\n");
    return 2;
  }
  UpdateDownloader downloader;
  QObject::connect(&downloader, &UpdateDownloader::finished, &app, &QCoreApplication::quit);
  downloader.start(QUrl(args.at(1)), args.at(2));
  app.exec();
  if (downloader.result() != UpdateDownloader::Result::Ok) {
    std::printf("failed: %s\n", qPrintable(downloader.errorText()));
    return 1;
  }
  std::printf("ok %lld\n", downloader.bytesReceived());
  return 0;
}
