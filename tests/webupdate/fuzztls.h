#pragma once
// The local HTTPS server of the downloader's fuzz targets: the test CA's server
// certificate and key from tests/fixtures/webupdate.

#include <QByteArray>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include "fuzzcheck.h"

inline QByteArray readFuzzFixture(const char *name) {
  QFile f(QStringLiteral(ZV_WEBUPDATE_FIXTURES "/") + QLatin1String(name));
  check(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

inline QSslConfiguration localServerTls() {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(QSslCertificate(readFuzzFixture("server.pem")));
  const QSslKey key(readFuzzFixture("server.key"), QSsl::Ec);
  check(!key.isNull());
  tls.setPrivateKey(key);
  return tls;
}
