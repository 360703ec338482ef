#include "versionfile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#ifdef Q_OS_LINUX
#include <QLibrary>
#endif

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <memory>

namespace {

constexpr int kEd25519KeyBytes = 32;
constexpr int kEd25519SignatureBytes = 64;
constexpr int kSha256Bytes = 32;

QList<QByteArray> splitLines(QByteArray text) {
  if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
  QList<QByteArray> lines = text.split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (QByteArray &line : lines)
    if (line.endsWith('\r')) line.chop(1);
  return lines;
}

QByteArray trimBlanks(const QByteArray &s) {
  qsizetype b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.mid(b, e - b);
}

bool sameName(const QByteArray &a, const QString &b) {
  return QString::fromUtf8(a).compare(b, Qt::CaseInsensitive) == 0;
}

// The section a line opens, or nullopt when it is no section header.
std::optional<QByteArray> sectionHeader(const QByteArray &line) {
  const QByteArray t = trimBlanks(line);
  if (!t.startsWith('[')) return std::nullopt;
  const qsizetype close = t.indexOf(']');
  if (close < 0) return std::nullopt;
  return trimBlanks(t.mid(1, close - 1));
}

bool isSignatureLine(const QByteArray &line) {
  const qsizetype eq = line.indexOf('=');
  return eq >= 0 && sameName(trimBlanks(line.left(eq)), QStringLiteral("Signature"));
}

struct Entry {
  QByteArray section, key, value;
  bool signatureLine = false;
};

QList<Entry> entries(const QList<QByteArray> &lines) {
  QList<Entry> out;
  QByteArray section;
  for (const QByteArray &line : lines) {
    if (auto s = sectionHeader(line)) {
      section = *s;
      continue;
    }
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) continue;
    out.append({section, trimBlanks(line.left(eq)), trimBlanks(line.mid(eq + 1)), isSignatureLine(line)});
  }
  return out;
}

std::optional<QByteArray> lookup(const QList<Entry> &list, const QString &section, const QString &key) {
  for (const Entry &e : list)
    if (sameName(e.section, section) && sameName(e.key, key)) return e.value;
  return std::nullopt;
}

bool allDigits(const QByteArray &s) {
  if (s.isEmpty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool allHex(const QByteArray &s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::optional<QByteArray> readSmallFile(const QString &path, qint64 limit) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray data = f.read(limit + 1);
  if (data.size() > limit) return std::nullopt;
  return data;
}

}  // namespace

QString iniValue(const QByteArray &text, const QString &section, const QString &key) {
  const auto v = lookup(entries(splitLines(text)), section, key);
  return v ? QString::fromUtf8(*v) : QString();
}

QByteArray versionFileSignedMessage(const QByteArray &text, int *signatureLines) {
  QByteArray message;
  int count = 0;
  for (const QByteArray &line : splitLines(text)) {
    if (isSignatureLine(line)) {
      ++count;
      continue;
    }
    message += line;
    message += '\n';
  }
  if (signatureLines) *signatureLines = count;
  return message;
}

// The few functions of libcrypto the signature check needs.
struct Crypto {
  decltype(&EVP_PKEY_new_raw_public_key) newRawPublicKey = nullptr;
  decltype(&EVP_PKEY_free) freeKey = nullptr;
  decltype(&EVP_MD_CTX_new) newContext = nullptr;
  decltype(&EVP_MD_CTX_free) freeContext = nullptr;
  decltype(&EVP_DigestVerifyInit) verifyInit = nullptr;
  decltype(&EVP_DigestVerify) verify = nullptr;

  bool complete() const { return newRawPublicKey && freeKey && newContext && freeContext && verifyInit && verify; }
};

// On Linux libcrypto is loaded when the first signature is checked, not with the
// program: mapped and relocated at start it held 3 MB of the window's memory for a
// check that runs once, at the update check. Elsewhere it is linked in. Null when it
// cannot be loaded; no signature is then believed.
const Crypto *crypto() {
#ifdef Q_OS_LINUX
  static const Crypto loaded = [] {
    Crypto c;
    QLibrary library(QStringLiteral("crypto"), OPENSSL_VERSION_MAJOR);
    if (!library.load()) return c;  // stays loaded once loaded, as the functions are kept
    c.newRawPublicKey = reinterpret_cast<decltype(c.newRawPublicKey)>(library.resolve("EVP_PKEY_new_raw_public_key"));
    c.freeKey = reinterpret_cast<decltype(c.freeKey)>(library.resolve("EVP_PKEY_free"));
    c.newContext = reinterpret_cast<decltype(c.newContext)>(library.resolve("EVP_MD_CTX_new"));
    c.freeContext = reinterpret_cast<decltype(c.freeContext)>(library.resolve("EVP_MD_CTX_free"));
    c.verifyInit = reinterpret_cast<decltype(c.verifyInit)>(library.resolve("EVP_DigestVerifyInit"));
    c.verify = reinterpret_cast<decltype(c.verify)>(library.resolve("EVP_DigestVerify"));
    return c;
  }();
#else
  static const Crypto loaded{&EVP_PKEY_new_raw_public_key, &EVP_PKEY_free,   &EVP_MD_CTX_new, &EVP_MD_CTX_free,
                             &EVP_DigestVerifyInit,        &EVP_DigestVerify};
#endif
  return loaded.complete() ? &loaded : nullptr;
}

bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature) {
  if (publicKey.size() != kEd25519KeyBytes || signature.size() != kEd25519SignatureBytes) return false;
  const Crypto *c = crypto();
  if (!c) {
    qWarning("web update: libcrypto cannot be loaded, so no signature can be checked");
    return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(c->freeKey)> key(
      c->newRawPublicKey(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.constData()),
                         size_t(publicKey.size())),
      c->freeKey);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(c->freeContext)> ctx(c->newContext(), c->freeContext);
  if (!ctx || c->verifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return c->verify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()), size_t(signature.size()),
                   reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size())) == 1;
}

bool isSafeInstallerFileName(const QString &name) {
  if (name.isEmpty() || name.size() > 255 || name.startsWith(QLatin1Char('.'))) return false;
  for (QChar c : name) {
    const char16_t u = c.unicode();
    const bool ok =
        (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_';
    if (!ok) return false;
  }
  return true;
}

ServerVersionFile readServerVersionFile(const QByteArray &text, const QByteArray &publicKey) {
  ServerVersionFile result;
  if (text.size() > kMaxVersionFileBytes) return result;  // Unreadable
  if (publicKey.size() != kEd25519KeyBytes) {
    result.status = VersionFileStatus::NoTrustedKey;
    return result;
  }
  const QList<QByteArray> lines = splitLines(text);
  const QList<Entry> list = entries(lines);
  const QString info = QStringLiteral("info");

  int signatureLines = 0;
  const QByteArray message = versionFileSignedMessage(text, &signatureLines);
  const auto signatureText = lookup(list, info, QStringLiteral("Signature"));
  if (!signatureText) {
    // A signature line outside [info] does not count: the file is unsigned.
    result.status = VersionFileStatus::Unsigned;
    return result;
  }
  // More than one signature line would leave open which one was meant.
  if (signatureLines != 1) {
    result.status = VersionFileStatus::BadSignature;
    return result;
  }
  const auto decoded = QByteArray::fromBase64Encoding(*signatureText, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || !verifyEd25519(publicKey, message, *decoded)) {
    result.status = VersionFileStatus::BadSignature;
    return result;
  }

  // Only now that the content is the maker's is any of it looked at.
  ServerVersionInfo v;
  v.fileStamp = QString::fromUtf8(lookup(list, info, QStringLiteral("FileStamp")).value_or(QByteArray()));
  v.filename = QString::fromUtf8(lookup(list, info, QStringLiteral("Filename")).value_or(QByteArray()));
  v.version = QString::fromUtf8(lookup(list, info, QStringLiteral("Version")).value_or(QByteArray()));
  if (!isSafeInstallerFileName(v.filename)) {
    result.status = VersionFileStatus::UnsafeFilename;
    return result;
  }
  const QByteArray size = lookup(list, info, QStringLiteral("Size")).value_or(QByteArray());
  const QByteArray digest = lookup(list, info, QStringLiteral("SHA256")).value_or(QByteArray());
  if (!allDigits(size) || size.size() > 18 || digest.size() != 2 * kSha256Bytes || !allHex(digest)) {
    result.status = VersionFileStatus::BadInstallerFacts;
    return result;
  }
  v.size = size.toLongLong();
  v.sha256 = QByteArray::fromHex(digest);
  result.status = VersionFileStatus::Usable;
  result.info = v;
  return result;
}

ServerVersionFile readServerVersionFileAt(const QString &path, const QByteArray &publicKey) {
  const auto data = readSmallFile(path, kMaxVersionFileBytes);
  if (!data) return {};
  return readServerVersionFile(*data, publicKey);
}

const char *versionFileStatusName(VersionFileStatus status) {
  switch (status) {
    case VersionFileStatus::Usable:
      return "usable";
    case VersionFileStatus::Unreadable:
      return "unreadable";
    case VersionFileStatus::Unsigned:
      return "unsigned";
    case VersionFileStatus::BadSignature:
      return "bad signature";
    case VersionFileStatus::NoTrustedKey:
      return "no trusted key";
    case VersionFileStatus::UnsafeFilename:
      return "unsafe file name";
    case VersionFileStatus::BadInstallerFacts:
      return "installer size or digest missing";
  }
  return "?";
}

std::optional<QString> readLocalFileStamp(const QString &path) {
  if (!QFileInfo::exists(path)) return std::nullopt;
  // The local file is ours and tiny; a huge or unreadable one reads as having no stamp.
  const auto data = readSmallFile(path, kMaxVersionFileBytes);
  if (!data) return QString();
  return iniValue(*data, QStringLiteral("info"), QStringLiteral("FileStamp"));
}
