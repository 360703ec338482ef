// The shipped catalogues and manuals, and the script that collects the shown texts.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "moreader.h"
#include "motranslator.h"
#include "testsupport.h"

namespace {

struct Run {
  bool ok = false;
  QString output;
};

Run run(const QString &program, const QStringList &args, const QString &workDir = {}) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
  p.start(program, args);
  Run r;
  const bool finished = p.waitForFinished(120000);
  r.output = QString::fromUtf8(p.readAll());
  r.ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (!r.ok)
    r.output = program + u' ' + args.join(u' ') + QStringLiteral(" failed: ") + p.errorString() + u'\n' + r.output;
  return r;
}

// A .po file compiled the way the build compiles it (fuzzy and empty entries left out).
bool compile(const QString &po, MoCatalogue *out, QString *why) {
  QTemporaryDir dir;
  const Run r = run("msgfmt", {"--check", "-o", dir.filePath("c.mo"), po});
  if (!r.ok) {
    *why = r.output;
    return false;
  }
  if (!out->load(dir.filePath("c.mo"))) {
    *why = out->errorString();
    return false;
  }
  return true;
}

// The texts of a template: msgen copies each text into its translation, so the
// compiled catalogue's keys are exactly the template's texts.
bool templateTexts(const QString &pot, QList<QByteArray> *texts, QString *why) {
  QTemporaryDir dir;
  const Run r = run("msgen", {"-o", dir.filePath("all.po"), pot});
  if (!r.ok) {
    *why = r.output;
    return false;
  }
  MoCatalogue c;
  if (!compile(dir.filePath("all.po"), &c, why)) return false;
  *texts = c.keys();
  return true;
}

QString script() { return sourceDir() + QStringLiteral("/scripts/update-translations"); }

}  // namespace

class TestCatalogues : public QObject {
  Q_OBJECT
 private slots:
  void shippedCataloguesLoad_data();
  void shippedCataloguesLoad();
  void everyShownTextHasGermanTranslation();
  void fileChooserStaysEnglish();
  void scriptCollectsShownTexts();
  void scriptKeepsTranslations();
  void manualsBesideProgram();
};

void TestCatalogues::shippedCataloguesLoad_data() {
  QTest::addColumn<QString>("code");
  QTest::newRow("de") << "de";
  QTest::newRow("en") << "en";
}

void TestCatalogues::shippedCataloguesLoad() {
  QFETCH(QString, code);
  MoTranslator t;
  const QString path = catalogueFilePath(builtProgramDir(), code);
  QVERIFY2(t.loadCatalogue(path), qPrintable(path + QStringLiteral(": ") + t.catalogue().errorString()));
  QCOMPARE(t.catalogueLanguage(), code);
  QVERIFY(!t.isEmpty());
}

// Runs the extraction over the current sources into a temporary template and lists
// every text that locale/de.po does not translate (missing, empty or fuzzy). Fix by
// running scripts/update-translations and filling in the German texts it lists.
void TestCatalogues::everyShownTextHasGermanTranslation() {
  QTemporaryDir dir;
  const QString pot = dir.filePath("zuvanto.pot");
  const Run r = run(script(), {"--pot", pot, "--no-merge"});
  QVERIFY2(r.ok, qPrintable(r.output));
  QList<QByteArray> texts;
  QString why;
  QVERIFY2(templateTexts(pot, &texts, &why), qPrintable(why));
  QVERIFY(!texts.isEmpty());

  MoCatalogue de;
  QVERIFY2(compile(sourceDir() + "/locale/de.po", &de, &why), qPrintable(why));
  QStringList missing;
  for (const QByteArray &text : texts) {
    if (!de.lookup(text)) missing << QString::fromUtf8(text);
  }
  QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("%1 shown text(s) without German translation in locale/de.po "
                                                        "(run scripts/update-translations, then translate):\n  \"%2\"")
                                             .arg(missing.size())
                                             .arg(missing.join(QStringLiteral("\"\n  \"")))));
}

// The firmware file chooser is the one window that is shown in English in every
// language: its texts must not be translated (its .ui marks them notr="true").
void TestCatalogues::fileChooserStaysEnglish() {
  MoCatalogue de;
  QString why;
  QVERIFY2(compile(sourceDir() + "/locale/de.po", &de, &why), qPrintable(why));
  for (const char *text : {"Select firmware", "Overwrite EEPROM ", "&Select"})
    QVERIFY2(!de.lookup("FirmwareFileDialog", text), text);
}

void TestCatalogues::scriptCollectsShownTexts() {
  QTemporaryDir tree;
  QVERIFY(QDir().mkpath(tree.filePath("scripts")));
  QVERIFY(QFile::copy(script(), tree.filePath("scripts/update-translations")));
  QVERIFY(writeFile(tree.filePath("ui/uFixture.ui"), R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>TFixture</class>
 <widget class="QWidget" name="TFixture">
  <property name="windowTitle"><string>Fixture window</string></property>
  <widget class="QLabel" name="a">
   <property name="text"><string>Device: </string></property>
   <property name="toolTip"><string comment="hint">Two &amp; more
lines</string></property>
  </widget>
  <widget class="QLabel" name="b"><property name="text"><string notr="true">COM1</string></property></widget>
  <widget class="QLabel" name="c"><property name="text"><string/></property></widget>
  <widget class="QComboBox" name="d">
   <item><property name="text"><string>Ger&#228;t</string></property></item>
  </widget>
  <widget class="QWidget" name="e">
   <property name="hidden"><stringlist notr="true"><string>Hidden</string></stringlist></property>
   <property name="listed"><stringlist><string>Listed</string></stringlist></property>
  </widget>
 </widget>
</ui>
)"));
  QVERIFY(writeFile(tree.filePath("ui/fixture.cpp"), R"(// tr("In a comment") is no shown text
#include <QCoreApplication>
static const char *const kTexts[] = {QT_TR_NOOP("Marked"), QT_TRANSLATE_NOOP("TFixture", "Marked in context")};
void f(QObject *o) {
  o->tr("Plain");
  QCoreApplication::translate("TFixture", "Joined " "literal");
  o->tr("Escaped \"quote\"\n");
  o->tr("Percent %1").arg(1);
  o->tr("Disambiguated", "the second argument is no text");
  QString::fromUtf8("Not shown");
}
)"));
  // Texts outside the program's folders (tests, simulator, build output) are not collected.
  QVERIFY(writeFile(tree.filePath("sim/sim.cpp"), "void g(QObject *o) { o->tr(\"Simulator\"); }\n"));

  const QString pot = tree.filePath("t.pot");
  const Run r = run("python3", {tree.filePath("scripts/update-translations"), "--pot", pot, "--no-merge"});
  QVERIFY2(r.ok, qPrintable(r.output));
  QList<QByteArray> texts;
  QString why;
  QVERIFY2(templateTexts(pot, &texts, &why), qPrintable(why));
  QCOMPARE(texts, (QList<QByteArray>{"Device: ", "Disambiguated", "Escaped \"quote\"\n", "Fixture window",
                                     "Ger\xc3\xa4t", "Joined literal", "Listed", "Marked", "Marked in context",
                                     "Percent %1", "Plain", "Two & more\nlines"}));
  QVERIFY(readFile(pot).contains("#: ui/uFixture.ui\n"));
}

// The merge never loses a translation: a text that disappears from the sources and
// comes back gets its old translation again, and a second run changes nothing.
void TestCatalogues::scriptKeepsTranslations() {
  QTemporaryDir tree;
  const QString ui = tree.filePath("ui/uFixture.ui"), de = tree.filePath("locale/de.po"),
                en = tree.filePath("locale/en.po"), pot = tree.filePath("locale/zuvanto.pot");
  QVERIFY(QDir().mkpath(tree.filePath("scripts")));
  QVERIFY(QFile::copy(script(), tree.filePath("scripts/update-translations")));
  auto writeUi = [&](bool withStart) {
    return writeFile(
        ui,
        QByteArray(R"(<ui version="4.0"><class>TFixture</class><widget class="QWidget" name="TFixture">
<property name="windowTitle"><string>Language</string></property>)") +
            (withStart ? "<widget class=\"QLabel\" name=\"a\"><property name=\"text\"><string>Start the "
                         "update</string></property></widget>"
                       : "") +
            "<widget class=\"QLabel\" name=\"b\"><property name=\"text\"><string>New text</string></property></widget>"
            "</widget></ui>\n");
  };
  const QByteArray header =
      "msgid \"\"\nmsgstr \"\"\n\"Language: de\\n\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
      "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n";
  QVERIFY(writeFile(
      de,
      header + "\nmsgid \"Language\"\nmsgstr \"Sprache\"\n\nmsgid \"Start the update\"\nmsgstr \"Update starten\"\n"));
  QVERIFY(writeFile(en, QByteArray(header).replace("Language: de", "Language: en")));
  QVERIFY(writeUi(true));

  auto update = [&](Run *r) { *r = run("python3", {tree.filePath("scripts/update-translations")}); };
  auto germanOf = [&](const char *text) -> std::optional<QString> {
    MoCatalogue c;
    QString why;
    if (!compile(de, &c, &why)) {
      qWarning() << why;
      return u"(catalogue broken)"_qs;
    }
    return c.lookup(text);
  };

  Run r;
  update(&r);
  QVERIFY2(r.ok, qPrintable(r.output));
  QVERIFY2(r.output.contains("1 text(s) without German translation") && r.output.contains("'New text'"),
           qPrintable(r.output));
  QCOMPARE(germanOf("Language"), std::optional<QString>(u"Sprache"_qs));
  QCOMPARE(germanOf("Start the update"), std::optional<QString>(u"Update starten"_qs));
  QCOMPARE(germanOf("New text"), std::nullopt);

  const QByteArray de1 = readFile(de), en1 = readFile(en), pot1 = readFile(pot);
  update(&r);
  QVERIFY2(r.ok, qPrintable(r.output));
  QCOMPARE(readFile(de), de1);
  QCOMPARE(readFile(en), en1);
  QCOMPARE(readFile(pot), pot1);

  QVERIFY(writeUi(false));
  update(&r);
  QVERIFY2(r.ok, qPrintable(r.output));
  QCOMPARE(germanOf("Start the update"), std::nullopt);
  QVERIFY(readFile(de).contains("#~ msgstr \"Update starten\""));

  QVERIFY(writeUi(true));
  update(&r);
  QVERIFY2(r.ok, qPrintable(r.output));
  QCOMPARE(germanOf("Start the update"), std::optional<QString>(u"Update starten"_qs));
  QCOMPARE(readFile(de), de1);
}

// A text as a PDF writes it into a document's information: a literal string in
// UTF-16BE behind its byte-order mark, with "(", ")" and "\\" escaped.
static QByteArray pdfTextString(const QString &text) {
  QByteArray bytes("\xFE\xFF");
  for (const QChar c : text) {
    bytes += char(c.unicode() >> 8);
    bytes += char(c.unicode() & 0xFF);
  }
  QByteArray escaped;
  for (const char b : bytes) {
    if (b == '(' || b == ')' || b == '\\') escaped += '\\';
    escaped += b;
  }
  return "(" + escaped + ")";
}

void TestCatalogues::manualsBesideProgram() {
  // Each manual in its own language: the title the PDF carries and a chapter of its
  // source, in the words of that language.
  const struct {
    const char *code;
    QString title;
    QString chapter;
  } manuals[] = {
      {"de", QStringLiteral("Zuvanto for EasyWave — Handbuch"), QStringLiteral("## Das Firmware-Update")},
      {"en", QStringLiteral("Zuvanto for EasyWave — Manual"), QStringLiteral("## The firmware update")},
  };
  for (const auto &manual : manuals) {
    const QString pdf = builtProgramDir() + QStringLiteral("/Zuvanto_for_Easywave_%1.pdf").arg(manual.code);
    const QByteArray data = readFile(pdf);
    QVERIFY2(data.startsWith("%PDF-"), qPrintable(pdf));
    QVERIFY2(data.trimmed().endsWith("%%EOF"), qPrintable(pdf));
    QVERIFY2(data.contains("/Title " + pdfTextString(manual.title)), qPrintable(pdf));
    const QString source =
        QString::fromUtf8(readFile(sourceDir() + QStringLiteral("/docs/manual_%1.md").arg(manual.code)));
    QVERIFY2(source.startsWith(QStringLiteral("# ") + manual.title + u'\n'), manual.code);
    QVERIFY2(source.split(u'\n').contains(manual.chapter), manual.code);
  }
  // Both manuals have the same sections, so neither language lacks a chapter.
  auto headings = [](const QByteArray &md) {
    QList<int> levels;
    static const QRegularExpression heading(QStringLiteral("^(#+) "), QRegularExpression::MultilineOption);
    for (auto it = heading.globalMatch(QString::fromUtf8(md)); it.hasNext();)
      levels << int(it.next().capturedLength(1));
    return levels;
  };
  const QList<int> de = headings(readFile(sourceDir() + "/docs/manual_de.md"));
  QVERIFY(de.size() > 5);
  QCOMPARE(headings(readFile(sourceDir() + "/docs/manual_en.md")), de);
}

QTEST_GUILESS_MAIN(TestCatalogues)
#include "tst_catalogues.moc"
