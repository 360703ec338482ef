#pragma once
// Reader for GNU gettext MO catalogues (the files msgfmt writes).
//
// GNU libintl trusts every offset in a catalogue and crashes on a damaged one. This
// reader checks the whole file when it is loaded: the magic number (either byte order),
// the major revision (0 or 1), both string tables, the hash table's place and every
// string's offset and length. A file that fails any check is treated as if it were
// absent: load() returns false and every lookup finds nothing, so the program shows
// its English source texts. Lookups never touch the file's bytes again; they use the
// texts decoded while loading, so nothing outside the file can ever be returned.
//
// What is served:
// - plain entries, looked up by their original text;
// - context entries (msgctxt), stored as context, byte 0x04, original;
// - plural entries (msgid_plural), looked up by their singular original; they give
//   their first form (the program has no texts that need plural forms);
// - system-dependent strings (revision x.1) are skipped;
// - the header entry (empty original) is never returned as a translation; its
//   charset says how translations are decoded.
//
// Charsets: UTF-8 (also when the header names none, ASCII or the template's placeholder
// "CHARSET") and ISO-8859-1 are decoded directly; any other charset is decoded by Qt's
// converter when Qt knows it, and otherwise the catalogue is treated as absent, since
// its translations could only be shown garbled. A translation that decodes to nothing
// counts as missing. Originals are matched as the bytes
// given to lookup() (UTF-8), which is what our catalogues use.
//
// The file's own hash table is not used (a damaged one cannot mislead us): loading
// builds an index of its own, so catalogues with or without hash table, sorted or not,
// behave the same.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

class MoCatalogue {
 public:
  // Files larger than this are not read (a real catalogue of the program is a few KiB).
  static constexpr qint64 maxFileSize = 64 * 1024 * 1024;

  // Reads the catalogue at path. False when the file is missing, not a regular file,
  // unreadable, too large or damaged; the catalogue is then empty. A previous catalogue is dropped either way.
  bool load(const QString &path);
  // The same for catalogue bytes already in memory.
  bool loadData(const QByteArray &data);
  void clear();

  bool isLoaded() const { return m_loaded; }
  // Why the last load failed (for logs and tests); empty after a successful load.
  QString errorString() const { return m_error; }
  // Number of entries that can be found (the header entry not counted).
  qsizetype size() const { return m_entries.size(); }

  // The translation of original in context. Looks for "context\x04original" first and
  // then for the plain original, so a catalogue without contexts serves every context.
  // Nothing for an empty original, an entry with an empty translation, or when no
  // catalogue is loaded.
  std::optional<QString> lookup(QByteArrayView context, QByteArrayView original) const;
  std::optional<QString> lookup(QByteArrayView original) const { return lookup({}, original); }

  // A field of the header entry ("Language", "Plural-Forms", ...), trimmed; empty when absent.
  QString headerField(QByteArrayView name) const;
  // The charset named by the header, lower case; empty when it names none.
  QByteArray charset() const { return m_charset; }
  // The lookup keys of all entries, sorted: "original" or "context\x04original".
  QList<QByteArray> keys() const;

 private:
  enum class Encoding { Utf8, Latin1, Named };
  bool fail(const QString &why);
  bool parse(const QByteArray &data);
  QString decode(const QByteArray &bytes) const;

  QHash<QByteArray, QString> m_entries;  // key -> decoded translation (first form)
  QByteArray m_header;
  QByteArray m_charset;
  Encoding m_encoding = Encoding::Utf8;
  bool m_loaded = false;
  QString m_error;
};
