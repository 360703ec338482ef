#pragma once
// Where the web update looks and whom it believes, as fixed by the build
// (ZV_UPDATE_BASE_URL, ZV_UPDATE_PUBLIC_KEY, ZV_TRUST_TEST_CA), and the addresses
// derived from the base URL.

#include <QByteArray>
#include <QString>
#include <QUrl>

// The maker's download folder (https, ending in "/").
QUrl builtInUpdateBaseUrl();
// The raw 32-byte Ed25519 release key the build trusts.
QByteArray builtInUpdatePublicKey();
// Extra CA certificates (PEM) the build trusts besides the system's; empty except in
// a try-out build made with ZV_TRUST_TEST_CA.
QByteArray builtInExtraCaCertificatesPem();

// The base URL given to --update-url: an absolute https address with a host; a
// missing final "/" is added so the folder's files resolve inside it. Returns an
// empty QUrl and sets *error when the text is no such address.
QUrl parseUpdateBaseUrl(const QString &text, QString *error = nullptr);

// The version file's and the installer's addresses in the download folder. The
// installer's name must already have passed isSafeInstallerFileName().
QUrl versionFileUrl(const QUrl &baseUrl);
QUrl installerUrl(const QUrl &baseUrl, const QString &safeFilename);
