// The MO reader and the translator on catalogues written by the real msgfmt, and on
// damaged copies of them: a damaged catalogue must count as absent, never crash and
// never yield bytes from outside the file.
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "moreader.h"
#include "motranslator.h"

namespace {

const char kPo[] = R"(msgid ""
msgstr ""
"Project-Id-Version: test\n"
"Language: de\n"
"MIME-Version: 1.0\n"
"Content-Type: text/plain; charset=UTF-8\n"
"Content-Transfer-Encoding: 8bit\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\n"

msgid "Language"
msgstr "Sprache"

msgid "Device: "
msgstr "Gerät: "

msgid "Two\nlines"
msgstr "Zwei\nZeilen"

msgctxt "RemoteWindow"
msgid "Close"
msgstr "Fenster schließen"

msgid "Close"
msgstr "Schließen"

msgctxt "UpdateWindow"
msgid "Start"
msgstr "Los"

msgid "%n file"
msgid_plural "%n files"
msgstr[0] "%n Datei"
msgstr[1] "%n Dateien"

#, fuzzy
msgid "Fuzzy text"
msgstr "Unsicherer Text"

msgid "Untranslated"
msgstr ""
)";

struct Expect {
  const char *context;
  const char *original;
  std::optional<QString> translation;
};

// What kPo must give, whatever options msgfmt was run with.
const QList<Expect> &expectations() {
  static const QList<Expect> e = {
      {nullptr, "Language", u"Sprache"_qs},
      {"MainWindow", "Language", u"Sprache"_qs},  // no msgctxt: every context finds it
      {nullptr, "Device: ", u"Gerät: "_qs},
      {nullptr, "Two\nlines", u"Zwei\nZeilen"_qs},
      {"RemoteWindow", "Close", u"Fenster schließen"_qs},
      {"MainWindow", "Close", u"Schließen"_qs},
      {nullptr, "Close", u"Schließen"_qs},
      {"UpdateWindow", "Start", u"Los"_qs},
      {nullptr, "Start", std::nullopt},  // only in a context
      {"MainWindow", "Start", std::nullopt},
      {nullptr, "%n file", u"%n Datei"_qs},
      {nullptr, "Fuzzy text", std::nullopt},  // msgfmt leaves fuzzy entries out
      {nullptr, "Untranslated", std::nullopt},
      {nullptr, "", std::nullopt},  // the header is no translation
      {nullptr, "Missing", std::nullopt},
      {nullptr, "Languag", std::nullopt},
  };
  return e;
}

// Compiles po text with the real msgfmt; extra arguments select byte order and hash table.
QByteArray msgfmt(const QByteArray &po, const QStringList &args = {}) {
  QTemporaryDir dir;
  const QString in = dir.filePath("in.po"), out = dir.filePath("out.mo");
  QFile f(in);
  if (!f.open(QIODevice::WriteOnly) || f.write(po) != po.size()) return {};
  f.close();
  QProcess p;
  p.start("msgfmt", args + QStringList{"--check-format", "-o", out, in});
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    qWarning() << "msgfmt failed:" << p.readAllStandardError();
    return {};
  }
  QFile mo(out);
  return mo.open(QIODevice::ReadOnly) ? mo.readAll() : QByteArray();
}

// Reading and writing the 32-bit words of a catalogue in its own byte order.
bool bigEndian(const QByteArray &mo) { return quint8(mo[0]) == 0x95; }
quint32 word(const QByteArray &mo, qsizetype at) {
  return bigEndian(mo) ? qFromBigEndian<quint32>(mo.constData() + at) : qFromLittleEndian<quint32>(mo.constData() + at);
}
void setWord(QByteArray &mo, qsizetype at, quint32 v) {
  if (bigEndian(mo))
    qToBigEndian(v, mo.data() + at);
  else
    qToLittleEndian(v, mo.data() + at);
}
enum Field { Magic = 0, Revision = 4, Count = 8, Originals = 12, Translations = 16, HashSize = 20, HashOffset = 24 };

void verifySourceTextsOnly(const QByteArray &mo) {
  MoCatalogue c;
  QVERIFY(!c.loadData(mo));
  QVERIFY(!c.isLoaded());
  QVERIFY(!c.errorString().isEmpty());
  QCOMPARE(c.size(), 0);
  for (const Expect &e : expectations()) QVERIFY2(!c.lookup(e.context, e.original), e.original);

  // Through Qt: the translator refuses the file, and translate() gives the source text.
  QTemporaryDir dir;
  const QString path = dir.filePath("de.locale");
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(mo);
  f.close();
  MoTranslator t;
  QVERIFY(!t.loadCatalogue(path));
  QVERIFY(t.isEmpty());
  QVERIFY(!QCoreApplication::installTranslator(&t));
  QCOMPARE(QCoreApplication::translate("MainWindow", "Language"), u"Language"_qs);
  QCOMPARE(QCoreApplication::translate("RemoteWindow", "Close"), u"Close"_qs);
  QCoreApplication::removeTranslator(&t);
}

}  // namespace

class TestMoReader : public QObject {
  Q_OBJECT
 private slots:
  void msgfmtOutput_data();
  void msgfmtOutput();
  void systemDependentStringsSkipped();
  void charsets_data();
  void charsets();
  void damaged_data();
  void damaged();
  void missingFile();
  void translatorServesQt();
  void entrylessCatalogueStillSwitchesLanguage();
  void reloadReplacesCatalogue();
};

void TestMoReader::msgfmtOutput_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<bool>("big");
  QTest::addColumn<bool>("hash");
  QTest::newRow("little endian, hash table") << QStringList{"--endianness=little"} << false << true;
  QTest::newRow("big endian, hash table") << QStringList{"--endianness=big"} << true << true;
  QTest::newRow("little endian, no hash") << QStringList{"--endianness=little", "--no-hash"} << false << false;
  QTest::newRow("big endian, no hash") << QStringList{"--endianness=big", "--no-hash"} << true << false;
}

void TestMoReader::msgfmtOutput() {
  QFETCH(QStringList, args);
  QFETCH(bool, big);
  QFETCH(bool, hash);
  const QByteArray mo = msgfmt(kPo, args);
  QVERIFY(!mo.isEmpty());
  // The file really has the layout this row is about.
  QCOMPARE(bigEndian(mo), big);
  QCOMPARE(word(mo, HashSize) != 0, hash);

  MoCatalogue c;
  QVERIFY2(c.loadData(mo), qPrintable(c.errorString()));
  QVERIFY(c.errorString().isEmpty());
  for (const Expect &e : expectations())
    QVERIFY2(c.lookup(e.context, e.original) == e.translation,
             qPrintable(QString::fromUtf8(e.context) + QStringLiteral(" / ") + QString::fromUtf8(e.original)));
  QCOMPARE(c.headerField("Language"), u"de"_qs);
  QCOMPARE(c.headerField("plural-forms"), u"nplurals=2; plural=(n != 1);"_qs);
  QCOMPARE(c.headerField("Missing-Field"), QString());
  QCOMPARE(c.charset(), QByteArray("utf-8"));
  QCOMPARE(c.keys(), (QList<QByteArray>{"%n file", "Close", "Device: ", "Language",
                                        "RemoteWindow\x04"
                                        "Close",
                                        "Two\nlines", "UpdateWindow\x04Start"}));
}

void TestMoReader::systemDependentStringsSkipped() {
  // A C-format text with an <inttypes.h> macro makes msgfmt write revision 0.1 with
  // system-dependent string tables; the plain entries must still be served.
  const QByteArray mo = msgfmt(R"(msgid ""
msgstr "Content-Type: text/plain; charset=UTF-8\n"

#, c-format
msgid "%<PRIu64> items"
msgstr "%<PRIu64> Dinge"

msgid "Language"
msgstr "Sprache"
)");
  QVERIFY(!mo.isEmpty());
  QCOMPARE(word(mo, Revision), 1u);
  MoCatalogue c;
  QVERIFY2(c.loadData(mo), qPrintable(c.errorString()));
  QCOMPARE(c.lookup("Language"), std::optional<QString>(u"Sprache"_qs));
  QCOMPARE(c.lookup("%<PRIu64> items"), std::nullopt);

  // Major revision 1 has the same layout and is read as well.
  QByteArray major1 = msgfmt(kPo);
  setWord(major1, Revision, 0x10000);
  QVERIFY2(c.loadData(major1), qPrintable(c.errorString()));
  QCOMPARE(c.lookup("Language"), std::optional<QString>(u"Sprache"_qs));
}

void TestMoReader::charsets_data() {
  QTest::addColumn<QByteArray>("po");
  QTest::addColumn<QString>("translation");
  const QByteArray body = "\n\nmsgid \"Device\"\nmsgstr \"Ger\xe4t\"\n";
  QTest::newRow("ISO-8859-1") << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=ISO-8859-1\\n\"" + body
                              << u"Gerät"_qs;
  QTest::newRow("ISO-8859-15, decoded by Qt's converter")
      << QByteArray(
             "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=ISO-8859-15\\n\"\n\nmsgid \"Device\"\nmsgstr \"5 "
             "\xa4\"\n")
      << u"5 €"_qs;
  // Qt drops a leading byte-order mark; a translation of nothing else would blank its control.
  QTest::newRow("translation is only a byte-order mark")
      << QByteArray(
             "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\nmsgid \"Device\"\nmsgstr "
             "\"\xef\xbb\xbf\"\n")
      << QString();
  QTest::newRow("no charset named: UTF-8")
      << QByteArray("msgid \"\"\nmsgstr \"Language: de\\n\"\n\nmsgid \"Device\"\nmsgstr \"Ger\xc3\xa4t\"\n")
      << u"Gerät"_qs;
}

void TestMoReader::charsets() {
  QFETCH(QByteArray, po);
  QFETCH(QString, translation);
  const QByteArray mo = msgfmt(po);
  QVERIFY(!mo.isEmpty());
  MoCatalogue c;
  QVERIFY2(c.loadData(mo), qPrintable(c.errorString()));
  QCOMPARE(c.lookup("Device"), translation.isNull() ? std::nullopt : std::optional<QString>(translation));
}

void TestMoReader::damaged_data() {
  QTest::addColumn<QByteArray>("mo");
  for (const char *order : {"little", "big"}) {
    const QByteArray good = msgfmt(kPo, {QStringLiteral("--endianness=%1").arg(order)});
    QVERIFY(!good.isEmpty());
    const qsizetype size = good.size();
    const quint32 originals = word(good, Originals), translations = word(good, Translations);
    auto row = [&](const char *what, QByteArray mo) { QTest::addRow("%s endian: %s", order, what) << mo; };
    auto patched = [&](qsizetype at, quint32 v) {
      QByteArray mo = good;
      setWord(mo, at, v);
      return mo;
    };

    row("empty", QByteArray());
    row("cut in the magic", good.left(3));
    row("cut in the header", good.left(27));
    row("header only", good.left(28));
    row("cut in the tables", good.left(originals + 12));
    row("cut in the strings", good.left(size / 2 + 7));
    row("last NUL cut off", good.left(size - 1));
    row("bad magic", patched(Magic, 0x12345678));
    row("major revision 2", patched(Revision, 0x20000));
    row("count beyond the tables", patched(Count, 0xffffffff));
    row("originals table past the end", patched(Originals, quint32(size)));
    row("originals table wraps around", patched(Originals, 0xfffffff8));
    row("translations table past the end", patched(Translations, quint32(size - 8)));
    row("hash table past the end", patched(HashOffset, quint32(size)));
    row("hash table too long", patched(HashSize, 0x40000000));
    row("original offset past the end", patched(originals + 8 + 4, quint32(size + 100)));
    row("original length past the end", patched(originals + 8, quint32(size)));
    row("translation offset at the end", patched(translations + 16 + 4, quint32(size)));
    row("translation length wraps around", patched(translations + 16, 0xffffffff));
    row("last translation's length one too long", patched(translations + 8 * (word(good, Count) - 1),
                                                          word(good, translations + 8 * (word(good, Count) - 1)) + 1));
    QByteArray noNul = good;
    noNul[word(good, originals + 8 + 4) + word(good, originals + 8)] = 'x';
    row("string without NUL", noNul);
    QByteArray unknownCharset = good;
    unknownCharset.replace("charset=UTF-8", "charset=XQ-42");
    row("unknown charset", unknownCharset);
  }
}

void TestMoReader::damaged() {
  QFETCH(QByteArray, mo);
  verifySourceTextsOnly(mo);
}

void TestMoReader::missingFile() {
  QTemporaryDir dir;
  MoCatalogue c;
  QVERIFY(c.loadData(msgfmt(kPo)));
  // A failed load drops the catalogue loaded before.
  QVERIFY(!c.load(dir.filePath("fr.locale")));
  QVERIFY(!c.isLoaded());
  QCOMPARE(c.lookup("Language"), std::nullopt);
  QVERIFY(c.errorString().contains("fr.locale"));
  QVERIFY(!c.load(dir.path()));  // a folder is no catalogue

  MoTranslator t;
  QVERIFY(!t.loadCatalogue(dir.filePath("de.locale")));
  QVERIFY(t.isEmpty());
  QCOMPARE(t.translate("MainWindow", "Language"), QString());
}

void TestMoReader::translatorServesQt() {
  QTemporaryDir dir;
  const QString path = catalogueFilePath(dir.path(), "DE");
  QCOMPARE(path, dir.filePath("de.locale"));
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(msgfmt(kPo, {"--endianness=big"}));
  f.close();

  MoTranslator t;
  QVERIFY(t.loadCatalogue(path));
  QVERIFY(!t.isEmpty());
  QCOMPARE(t.cataloguePath(), path);
  QCOMPARE(t.catalogueLanguage(), u"de"_qs);
  QVERIFY(QCoreApplication::installTranslator(&t));
  QCOMPARE(QCoreApplication::translate("MainWindow", "Language"), u"Sprache"_qs);
  QCOMPARE(QCoreApplication::translate("RemoteWindow", "Close"), u"Fenster schließen"_qs);
  QCOMPARE(QCoreApplication::translate("MainWindow", "Close"), u"Schließen"_qs);
  QCOMPARE(QCoreApplication::translate("MainWindow", "Not in the catalogue"), u"Not in the catalogue"_qs);
  QCOMPARE(QCoreApplication::translate("MainWindow", ""), QString());
  QCOMPARE(t.translate(nullptr, nullptr), QString());
  QCOMPARE(t.translate(nullptr, "Language"), u"Sprache"_qs);
  QVERIFY(QCoreApplication::removeTranslator(&t));
  QCOMPARE(QCoreApplication::translate("MainWindow", "Language"), u"Language"_qs);
}

// Switching from German to English installs en.locale, which holds only its header.
// Qt re-translates windows only when the installed translator is not empty, so a
// loaded catalogue without entries must still count as content.
void TestMoReader::entrylessCatalogueStillSwitchesLanguage() {
  QTemporaryDir dir;
  const QString path = dir.filePath("en.locale");
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(
      msgfmt("msgid \"\"\nmsgstr \"Language: en\\nContent-Type: text/plain; charset=UTF-8\\n\"\n"
             "\nmsgid \"Language\"\nmsgstr \"\"\n"));
  f.close();

  struct Watcher : QObject {
    int changes = 0;
    bool eventFilter(QObject *, QEvent *e) override {
      if (e->type() == QEvent::LanguageChange) ++changes;
      return false;
    }
  } watcher;
  QCoreApplication::instance()->installEventFilter(&watcher);
  MoTranslator t;
  QVERIFY(t.loadCatalogue(path));
  QCOMPARE(t.catalogue().size(), 0);
  QVERIFY(!t.isEmpty());
  QVERIFY(QCoreApplication::installTranslator(&t));
  QCOMPARE(watcher.changes, 1);
  QCOMPARE(QCoreApplication::translate("MainWindow", "Language"), u"Language"_qs);
  QCoreApplication::removeTranslator(&t);
  QCoreApplication::instance()->removeEventFilter(&watcher);
}

void TestMoReader::reloadReplacesCatalogue() {
  MoCatalogue c;
  QVERIFY(c.loadData(msgfmt(kPo)));
  QVERIFY(c.loadData(msgfmt("msgid \"Menu\"\nmsgstr \"Men\xc3\xbc\"\n")));
  QCOMPARE(c.lookup("Menu"), std::optional<QString>(u"Menü"_qs));
  QCOMPARE(c.lookup("Language"), std::nullopt);
  QCOMPARE(c.size(), 1);
}

QTEST_GUILESS_MAIN(TestMoReader)
#include "tst_moreader.moc"
