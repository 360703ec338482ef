#include "updatesettings.h"

#include "updatebuildsettings.h"
#include "versionfile.h"

namespace {

QUrl asFolder(QUrl url) {
  if (!url.path().endsWith(QLatin1Char('/'))) url.setPath(url.path() + QLatin1Char('/'));
  return url;
}

}  // namespace

QUrl builtInUpdateBaseUrl() { return parseUpdateBaseUrl(QStringLiteral(ZV_BUILT_UPDATE_BASE_URL)); }

QByteArray builtInUpdatePublicKey() {
  const QByteArray key = QByteArray::fromHex(QByteArrayLiteral(ZV_BUILT_UPDATE_PUBLIC_KEY_HEX));
  return key.size() == 32 ? key : QByteArray();
}

QByteArray builtInExtraCaCertificatesPem() { return QByteArray(kBuiltUpdateCaPem).trimmed(); }

QUrl parseUpdateBaseUrl(const QString &text, QString *error) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || url.hasQuery() ||
      url.hasFragment() || !url.userInfo().isEmpty()) {
    if (error) *error = QStringLiteral("'%1' is not an https address of a folder").arg(text);
    return QUrl();
  }
  return asFolder(url);
}

QUrl versionFileUrl(const QUrl &baseUrl) {
  return asFolder(baseUrl).resolved(QUrl(QString::fromLatin1(kVersionFileName)));
}

QUrl installerUrl(const QUrl &baseUrl, const QString &safeFilename) {
  return asFolder(baseUrl).resolved(QUrl(safeFilename));
}
