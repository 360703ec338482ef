#include "moreader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>

namespace {

constexpr quint32 kMagic = 0x950412de;
constexpr quint32 kMagicSwapped = 0xde120495;
constexpr qint64 kHeaderSize = 28;  // magic, revision, count, two table offsets, hash size and offset

// A view of the file that reads 32-bit words in the file's byte order. Callers check
// the place against size() before they read.
class Words {
 public:
  Words(const QByteArray &data, bool bigEndian) : m_data(data), m_big(bigEndian) {}
  quint32 at(qint64 pos) const {
    const auto *p = reinterpret_cast<const uchar *>(m_data.constData()) + pos;
    if (m_big) return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
    return quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | quint32(p[0]);
  }
  qint64 size() const { return m_data.size(); }

 private:
  const QByteArray &m_data;
  bool m_big;
};

// Whether count items of itemSize bytes starting at offset lie inside the file. The
// arithmetic is done in 64 bits, so offsets near 2^32 cannot wrap around.
bool fits(quint64 offset, quint64 count, quint64 itemSize, qint64 fileSize) {
  return offset <= quint64(fileSize) && count * itemSize <= quint64(fileSize) - offset;
}

QByteArray firstPart(const QByteArray &bytes) {
  const qsizetype nul = bytes.indexOf('\0');
  return nul < 0 ? bytes : bytes.left(nul);
}

}  // namespace

void MoCatalogue::clear() {
  m_entries.clear();
  m_header.clear();
  m_charset.clear();
  m_encoding = Encoding::Utf8;
  m_loaded = false;
  m_error.clear();
}

bool MoCatalogue::fail(const QString &why) {
  clear();
  m_error = why;
  return false;
}

bool MoCatalogue::load(const QString &path) {
  clear();
  QFile file(path);
  // Only a regular file: opening a FIFO would block, a device would never end.
  if (!QFileInfo(path).isFile()) return fail(QStringLiteral("%1 is not a regular file").arg(path));
  if (!file.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
  if (file.size() > maxFileSize) return fail(QStringLiteral("%1 is too large for a catalogue").arg(path));
  // Read at most one byte beyond the limit, so a file that grows meanwhile is still caught.
  const QByteArray data = file.read(maxFileSize + 1);
  if (file.error() != QFileDevice::NoError)
    return fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
  return loadData(data);
}

bool MoCatalogue::loadData(const QByteArray &data) {
  clear();
  if (data.size() > maxFileSize) return fail(QStringLiteral("too large for a catalogue"));
  return parse(data);
}

bool MoCatalogue::parse(const QByteArray &data) {
  if (data.size() < kHeaderSize) return fail(QStringLiteral("too short for a catalogue"));
  const quint32 magic = Words(data, false).at(0);
  if (magic != kMagic && magic != kMagicSwapped) return fail(QStringLiteral("not a catalogue (bad magic number)"));
  const Words w(data, magic == kMagicSwapped);

  // Major revisions 0 and 1 share this layout. A minor revision of 1 adds tables of
  // system-dependent strings (msgfmt writes them only for <inttypes.h> format macros
  // in C texts), which we do not need and skip. Later majors may change the layout,
  // so they are refused.
  const quint32 revision = w.at(4);
  if (revision >> 16 > 1) return fail(QStringLiteral("unsupported catalogue revision %1").arg(revision >> 16));

  const quint32 count = w.at(8);
  const quint32 originals = w.at(12);
  const quint32 translations = w.at(16);
  const quint32 hashSize = w.at(20);
  const quint32 hashOffset = w.at(24);
  if (!fits(originals, count, 8, w.size())) return fail(QStringLiteral("table of originals lies outside the file"));
  if (!fits(translations, count, 8, w.size()))
    return fail(QStringLiteral("table of translations lies outside the file"));
  if (hashSize != 0 && !fits(hashOffset, hashSize, 4, w.size()))
    return fail(QStringLiteral("hash table lies outside the file"));

  auto string = [&](quint32 table, quint32 index, QByteArray *out) {
    const quint32 length = w.at(qint64(table) + 8 * qint64(index));
    const quint32 offset = w.at(qint64(table) + 8 * qint64(index) + 4);
    // The string and the NUL that msgfmt writes after it must lie inside the file;
    // a missing NUL means the file was cut or overwritten.
    if (!fits(offset, quint64(length) + 1, 1, w.size()) || data.at(qsizetype(offset) + length) != '\0') return false;
    *out = QByteArray(data.constData() + offset, length);
    return true;
  };

  bool haveHeader = false;
  QList<std::pair<QByteArray, QByteArray>> raw;
  raw.reserve(count);
  for (quint32 i = 0; i < count; ++i) {
    QByteArray original, translation;
    if (!string(originals, i, &original)) return fail(QStringLiteral("original %1 lies outside the file").arg(i));
    if (!string(translations, i, &translation))
      return fail(QStringLiteral("translation %1 lies outside the file").arg(i));
    if (original.isEmpty()) {
      if (!haveHeader) m_header = translation;
      haveHeader = true;
      continue;
    }
    // A plural entry is found by its singular and gives its first form.
    raw.append({firstPart(original), firstPart(translation)});
  }

  // The charset decides how translations become text; see the header file.
  const QString contentType = headerField("Content-Type");
  const qsizetype at = contentType.indexOf(QLatin1String("charset="), 0, Qt::CaseInsensitive);
  if (at >= 0) {
    QString name = contentType.mid(at + 8);
    const auto end = std::find_if(name.cbegin(), name.cend(), [](QChar c) { return c == u';' || c.isSpace(); });
    name.truncate(end - name.cbegin());
    m_charset = name.toLower().toLatin1();
  }
  static const QList<QByteArray> utf8 = {"", "charset", "utf-8", "utf8", "ascii", "us-ascii", "ansi_x3.4-1968"};
  static const QList<QByteArray> latin1 = {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1"};
  if (utf8.contains(m_charset)) {
    m_encoding = Encoding::Utf8;
  } else if (latin1.contains(m_charset)) {
    m_encoding = Encoding::Latin1;
  } else if (QStringDecoder(m_charset.constData()).isValid()) {
    m_encoding = Encoding::Named;
  } else {
    return fail(QStringLiteral("unknown charset %1").arg(QString::fromLatin1(m_charset)));
  }

  // Translations are decoded once, here. One that decodes to nothing (empty, or only a
  // byte-order mark) would blank the control it is meant for, so it counts as missing.
  m_entries.reserve(raw.size());
  for (const auto &[key, bytes] : raw) {
    if (key.isEmpty() || m_entries.contains(key)) continue;
    QString text = decode(bytes);
    if (!text.isEmpty()) m_entries.insert(key, text);
  }
  m_loaded = true;
  return true;
}

QString MoCatalogue::decode(const QByteArray &bytes) const {
  switch (m_encoding) {
    case Encoding::Utf8:
      return QString::fromUtf8(bytes);
    case Encoding::Latin1:
      return QString::fromLatin1(bytes);
    case Encoding::Named: {
      QStringDecoder decoder(m_charset.constData());
      return decoder(bytes);
    }
  }
  return {};
}

std::optional<QString> MoCatalogue::lookup(QByteArrayView context, QByteArrayView original) const {
  if (!m_loaded || original.isEmpty()) return std::nullopt;
  if (!context.isEmpty()) {
    QByteArray key = context.toByteArray();
    key += '\x04';
    key += original;
    const auto it = m_entries.constFind(key);
    if (it != m_entries.cend()) return *it;
  }
  const auto it = m_entries.constFind(original.toByteArray());
  if (it != m_entries.cend()) return *it;
  return std::nullopt;
}

QString MoCatalogue::headerField(QByteArrayView name) const {
  for (const QByteArray &line : m_header.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) continue;
    if (QByteArrayView(line).first(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
      return decode(line.mid(colon + 1)).trimmed();
  }
  return {};
}

QList<QByteArray> MoCatalogue::keys() const {
  QList<QByteArray> all = m_entries.keys();
  std::sort(all.begin(), all.end());
  return all;
}
