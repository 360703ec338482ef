// Fuzz target of what the web update believes from outside: the server's version file
// and its signature (the signed bytes and the values read held against a second reader
// of the file's rules, written in this target), the release time stamps with the
// update decision, and the update address given on the command line.
//
// Input: the first byte holds switches, the rest is a version file. With bit 0 set,
// "@SIG@" in the file is replaced by the true signature of the file, made here with a
// key of this target, so that the fuzzer also reaches what is read after the signature
// check; without it the file stays as it is and can never be accepted.
#include <QByteArray>
#include <QDate>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <openssl/evp.h>

#include "timestamp.h"
#include "fuzzcheck.h"
#include "updatesettings.h"
#include "versionfile.h"
#include "versionfilemodel.h"

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

const Key &signingKey() {
  static const unsigned char seed[32] = {7,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                         16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  static const Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed), &EVP_PKEY_free);
  return key;
}

QByteArray publicKey() {
  QByteArray raw(32, '\0');
  size_t len = size_t(raw.size());
  check(EVP_PKEY_get_raw_public_key(signingKey().get(), reinterpret_cast<unsigned char *>(raw.data()), &len) == 1);
  return raw;
}

QByteArray sign(const QByteArray &message) {
  QByteArray sig(64, '\0');
  size_t len = size_t(sig.size());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  check(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, signingKey().get()) == 1);
  check(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(sig.data()), &len,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size())) == 1);
  return sig.toBase64();
}

bool plainName(const QString &name) {
  static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,254}$"));
  return shape.match(name).hasMatch();
}

void checkVersionFile(const QByteArray &text, const QByteArray &key, bool signedHere) {
  const ServerVersionFile file = readServerVersionFile(text, key);
  const ModelFile model = modelRead(text);
  int signatureLines = 0;
  const QByteArray message = versionFileSignedMessage(text, &signatureLines);
  if (model.judged) {
    check(message.toStdString() == model.message && signatureLines == model.signatureLines);
    check(isSafeInstallerFileName(modelValue(model, "Filename")) == plainName(modelValue(model, "Filename")));
  }
  // The fuzzer cannot forge a signature: only a file signed here may pass.
  check(file.status != VersionFileStatus::Usable || signedHere);

  // The same content under another key, or without its signature, never passes.
  QByteArray otherKey = key;
  otherKey[0] = char(otherKey[0] ^ 0x01);
  check(readServerVersionFile(text, otherKey).status != VersionFileStatus::Usable);
  check(readServerVersionFile(message, key).status ==
        (message.size() > kMaxVersionFileBytes ? VersionFileStatus::Unreadable : VersionFileStatus::Unsigned));
  if (file.status != VersionFileStatus::Usable || !model.judged) return;
  // Ed25519 signatures are deterministic: the one accepted is the one made here.
  check(model.signatureLines == 1);
  check(QByteArray::fromBase64(modelValue(model, "Signature").toLatin1()) ==
        QByteArray::fromBase64(sign(QByteArray::fromStdString(model.message))));
  check(plainName(file.info.filename) && file.info.filename == modelValue(model, "Filename"));
  check(file.info.fileStamp == modelValue(model, "FileStamp") && file.info.version == modelValue(model, "Version"));
  check(QString::number(file.info.size) ==
        modelValue(model, "Size").remove(QRegularExpression(QStringLiteral("^0+(?=.)"))));
  check(file.info.sha256.toHex() == modelValue(model, "SHA256").toLower().toLatin1());
}

void checkStamp(const QString &stamp) {
  const auto t = decodeFileStamp(stamp);
  const QString head = stamp.left(12);
  static const QRegularExpression digits(QStringLiteral("^[0-9]{12}$"));
  if (!digits.match(head).hasMatch()) {
    check(!t);
    return;
  }
  const int y = head.mid(0, 4).toInt(), mo = head.mid(4, 2).toInt(), d = head.mid(6, 2).toInt();
  const int h = head.mid(8, 2).toInt(), mi = head.mid(10, 2).toInt();
  const bool valid = y >= 1 && QDate::isValid(y, mo, d) && h < 24 && mi < 60;
  check(bool(t) == valid);
  if (t) check(*t == FileStampTime{y, mo, d, h, mi});
}

void checkDecision(const QString &server, const std::optional<QString> &local) {
  const UpdateDecision decision = decideUpdate(server, local);
  static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
  if (!digits.match(server).hasMatch()) {
    check(decision == UpdateDecision::NoInformation);
    return;
  }
  const auto s = decodeFileStamp(server);
  if (!s) {
    check(decision == UpdateDecision::ServerError);
    return;
  }
  // A local stamp that cannot be read never holds back a valid server stamp from
  // after the year 1; a missing local file counts as the first release.
  const auto l = decodeFileStamp(local.value_or(QString::fromLatin1(kMissingLocalFileStamp)));
  const FileStampTime floor{1, 1, 1, 1, 1};
  check(decision == (*s > l.value_or(floor) ? UpdateDecision::Offer : UpdateDecision::NotNeeded));
}

void checkBaseUrl(const QString &text) {
  QString error;
  const QUrl base = parseUpdateBaseUrl(text, &error);
  if (base.isEmpty()) {
    check(!error.isEmpty());
    return;
  }
  check(error.isEmpty());
  check(base.scheme() == u"https" && !base.host().isEmpty() && base.path().endsWith(u'/'));
  check(!base.hasQuery() && !base.hasFragment() && base.userInfo().isEmpty());
  // Reading the address again changes nothing, and the files stay on that server.
  check(parseUpdateBaseUrl(base.toString()) == base);
  const QString installer = QStringLiteral("Zuvanto-1.2.run");
  for (const auto &[file, name] : {std::pair{versionFileUrl(base), QString::fromLatin1(kVersionFileName)},
                                   std::pair{installerUrl(base, installer), installer}}) {
    check(file.scheme() == u"https" && file.host() == base.host() && file.port() == base.port());
    check(file.path().endsWith(u'/' + name) && !file.hasQuery() && !file.hasFragment());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > size_t(2 * kMaxVersionFileBytes)) return 0;
  const bool signHere = data[0] & 1;
  QByteArray text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
  static const QByteArray key = publicKey();
  if (signHere && text.contains("@SIG@")) {
    // Signed by this target's reading of what the signature covers, so that a program
    // that reads it otherwise fails the check of the signature.
    const QByteArray signature = sign(QByteArray::fromStdString(modelRead(text).message));
    text.replace(text.indexOf("@SIG@"), 5, signature);
  }
  checkVersionFile(text, key, signHere);

  // The lines of the input as time stamps and as update addresses.
  const QList<QByteArray> lines = text.left(4096).split('\n');
  const QString first = QString::fromUtf8(lines.value(0)), second = QString::fromUtf8(lines.value(1));
  checkStamp(first);
  checkStamp(second);
  checkDecision(first, second);
  checkDecision(first, lines.size() > 2 ? std::optional<QString>(second) : std::nullopt);
  checkBaseUrl(first);
  checkBaseUrl(second);
  return 0;
}
