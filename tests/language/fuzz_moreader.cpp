// Fuzz target of the MO catalogue reader. Besides not crashing, a catalogue that loads
// must find every entry it lists, and the header fields must be readable.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "moreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > size_t(MoCatalogue::maxFileSize)) return 0;
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  MoCatalogue c;
  if (!c.loadData(bytes)) {
    if (c.isLoaded() || c.size() != 0 || c.lookup("a")) std::abort();
    return 0;
  }
  for (const QByteArray &key : c.keys()) {
    const auto t = c.lookup(key);
    if (!t || t->isEmpty()) std::abort();
    // A key "context\x04original" is also found through its two parts (when both are
    // non-empty; an empty part means no context or no text).
    const qsizetype sep = key.indexOf('\x04');
    if (sep > 0 && sep + 1 < key.size() &&
        !c.lookup(QByteArrayView(key).first(sep), QByteArrayView(key).sliced(sep + 1)))
      std::abort();
  }
  c.headerField("Language");
  c.headerField("Plural-Forms");
  c.lookup("", "");
  c.lookup("ctx", QByteArrayView(bytes).first(qMin<qsizetype>(bytes.size(), 8)));
  return 0;
}
