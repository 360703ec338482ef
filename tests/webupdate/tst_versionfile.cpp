// The version file: parsing, the signed message, Ed25519 verification against files
// made by scripts/sign-release, and the file-name rule.
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "releaseserver.h"
#include "versionfile.h"

// Registers the enum with Qt's meta-type system so it can be a QTest data column and read back
// with QFETCH in serverFile().
Q_DECLARE_METATYPE(VersionFileStatus)

namespace {

// Sixteen hex digits repeated four times give 64 hex characters, the length of a SHA-256 digest in
// hex; the SHA256 rows cut it to 63 or extend it to 65.
const QByteArray kDigestHex = QByteArray("0123456789abcdef").repeated(4);

// Builds an unsigned [info] section with all five keys. Size and digest are passed as text so rows
// can put malformed values in them, and the defaults give a file that reads as Usable once signed.
QByteArray versionText(const QByteArray &filename = "Zuvanto-Setup_1.2.AppImage", const QByteArray &size = "1234",
                       const QByteArray &digest = kDigestHex) {
  return "[info]\nFileStamp=202501011200\nFilename=" + filename + "\nVersion=1.2.0\nSize=" + size +
         "\nSHA256=" + digest + "\n";
}

}  // namespace

// Every slot shares the temporary folder, the public key, the second key and the signed file, so
// initTestCase must fill all of them before any other slot runs.
class TestVersionFile : public QObject {
  Q_OBJECT

  QTemporaryDir m_tmp;
  // Raw public key bytes; initTestCase requires exactly 32 of them before any test reads a file.
  QByteArray m_publicKey;
  // Path of a second Ed25519 key that openssl generates in the temporary folder, used for the
  // "signed with another key" row.
  QString m_otherKey;
  QByteArray m_good;  // versionText() signed by the release script

  // Signs text with sign-release as the maker would (or with another key).
  QByteArray sign(const QByteArray &text, const QString &key = {}) {
    // Each call overwrites the same in.ver with Truncate, so one call's input never leaks into the
    // next.
    const QString path = m_tmp.filePath(QStringLiteral("in.ver"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    f.write(text);
    f.close();
    QByteArray out;
    // An empty key argument selects the fixture's release key.
    const QString k = key.isEmpty() ? webupdateFixture(QStringLiteral("release-test.key")) : key;
    // With -o - the script writes the signed file to standard output, which is captured in out.
    // --unchecked is what lets row 162 get a signed file with Filename "../x"; without it,
    // scriptRefusesToPublishWhatTheProgramRefuses shows the script refuses such a file.
    if (!runSignRelease({QStringLiteral("--key"), k, QStringLiteral("--resign"), path, QStringLiteral("--unchecked"),
                         QStringLiteral("-o"), QStringLiteral("-")},
                        &out))
      return {};
    // An empty result means failure, and initTestCase checks for it on m_good.
    return out;
  }

  // The same in-process (the script is slow on a busy machine), for the many rows
  // whose point is what the program does with a correctly signed file.
  static QByteArray quickSign(const QByteArray &text) {
    QFile keyFile(webupdateFixture(QStringLiteral("release-test.key")));
    if (!keyFile.open(QIODevice::ReadOnly)) return {};
    const QByteArray pem = keyFile.readAll();
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    // Returns null if the PEM cannot be read, and the ok expression below then fails on key.
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // The signature covers the normalized message, not the raw text, because that is what the
    // reader verifies.
    const QByteArray message = versionFileSignedMessage(text);
    // An Ed25519 signature is always 64 bytes, so the buffer is sized to fit it exactly.
    QByteArray sig(64, '\0');
    size_t sigLen = size_t(sig.size());
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // Ed25519 takes no separate digest, so the digest argument is null and the whole message is
    // signed in one EVP_DigestSign call rather than with update and final steps.
    const bool ok =
        key && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(sig.data()), &sigLen,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size())) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    // On any failure the result is empty, which reads as Unsigned and makes the row fail visibly.
    if (!ok || sigLen != 64) return {};
    // The message already ends with LF, so the signature becomes the last line, as in files the
    // script writes.
    return message + "Signature=" + sig.toBase64() + "\n";
  }

  // Returns the first Signature= line without its LF, or an empty array when the text has none.
  static QByteArray signatureLine(const QByteArray &signedText) {
    for (const QByteArray &line : signedText.split('\n'))
      if (line.startsWith("Signature=")) return line;
    return {};
  }

 private slots:
  void initTestCase() {
    QVERIFY(m_tmp.isValid());
    m_publicKey = testReleasePublicKey();
    QCOMPARE(m_publicKey.size(), 32);
    m_otherKey = m_tmp.filePath(QStringLiteral("other.key"));
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                        QStringLiteral("ed25519"), QStringLiteral("-out"), m_otherKey});
    // Allows key generation up to 60 seconds before failing.
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    // m_good is built last because sign() needs the temporary folder checked above.
    m_good = sign(versionText());
    QVERIFY(!m_good.isEmpty());
  }

  // The program and the signing script must agree on the signed bytes to the bit.
  void signedMessageMatchesScript() {
    // The input packs the edge cases together: a byte-order mark, CRLF, blanks around names, other
    // letter cases of Signature, a lone CR inside a line, a Signature without '=', a signature in
    // another section and a last line without LF.
    const QByteArray odd =
        "\xEF\xBB\xBF[info]\r\n FileStamp = 2025\r\n\r\n signature =abc\r\nSIGNATURE=x\nmid\rline\n"
        "Signature\n=no key\n\n[other]\nSignature=elsewhere\nlast line without LF";
    const QString path = m_tmp.filePath(QStringLiteral("odd.ver"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(odd);
    f.close();
    QByteArray scriptMessage;
    QVERIFY(runSignRelease({QStringLiteral("--message"), path}, &scriptMessage));
    int signatureLines = -1;
    const QByteArray ours = versionFileSignedMessage(odd, &signatureLines);
    QCOMPARE(ours, scriptMessage);
    // Three lines are dropped: " signature =abc", "SIGNATURE=x" and "Signature=elsewhere". A
    // signature line is removed from the message whatever its section, letter case or surrounding
    // blanks, while "Signature" without '=' stays.
    QCOMPARE(signatureLines, 3);
    // The byte-order mark goes, CRLF becomes LF, the lone CR stays inside its line, and the last
    // line gains an LF.
    QCOMPARE(ours, QByteArray("[info]\n FileStamp = 2025\n\nmid\rline\nSignature\n=no key\n\n[other]\n"
                              "last line without LF\n"));
  }

  void serverFile_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<VersionFileStatus>("expected");
    using S = VersionFileStatus;

    const QByteArray good = m_good;
    const QByteArray sigLine = signatureLine(good);
    QVERIFY(!sigLine.isEmpty());

    QTest::newRow("signed by the release script") << good << S::Usable;
    QByteArray crlf = good;
    crlf.replace("\n", "\r\n");
    // Stays Usable because the byte-order mark and CR are both removed from the message before
    // verifying.
    QTest::newRow("CRLF line ends and byte-order mark") << QByteArray("\xEF\xBB\xBF") + crlf << S::Usable;
    QTest::newRow("no line end after the last line") << good.chopped(1) << S::Usable;
    QTest::newRow("names in other letter case")
        << sign("[INFO]\nfilestamp=202501011200\nFILENAME=a.run\nversion=1\nsize=1\nsha256=" + kDigestHex + "\n")
        << S::Usable;

    QTest::newRow("unsigned") << versionText() << S::Unsigned;
    QTest::newRow("empty file") << QByteArray() << S::Unsigned;
    QTest::newRow("an HTML error page") << QByteArray("<html><body>404 Not Found</body></html>\n") << S::Unsigned;
    // The signature is moved to the end under [other], and the result is Unsigned, so only a
    // signature inside [info] counts.
    QTest::newRow("signature line outside [info]")
        << QByteArray(good).replace(sigLine + "\n", QByteArray()) + "[other]\n" + sigLine + "\n"
        << S::Unsigned;
    QTest::newRow("signature not base64")
        << QByteArray(good).replace(sigLine, "Signature=!!not base64!!") << S::BadSignature;
    // 63 bytes, base64-encoded, decode to one byte fewer than the 64 a signature needs.
    QTest::newRow("signature too short") << QByteArray(good).replace(sigLine,
                                                                     "Signature=" + QByteArray(63, 'x').toBase64())
                                         << S::BadSignature;
    QTest::newRow("signed with another key") << sign(versionText(), m_otherKey) << S::BadSignature;
    QTest::newRow("stamp changed after signing")
        << QByteArray(good).replace("FileStamp=202501011200", "FileStamp=202601011200") << S::BadSignature;
    QTest::newRow("line added after signing") << good + "Extra=1\n" << S::BadSignature;
    QTest::newRow("line removed after signing") << QByteArray(good).replace("Version=1.2.0\n", "") << S::BadSignature;
    QTest::newRow("blank added at a line end")
        << QByteArray(good).replace("Version=1.2.0\n", "Version=1.2.0 \n") << S::BadSignature;
    // A duplicated signature line yields BadSignature, not Usable.
    QTest::newRow("two signature lines") << good + sigLine + "\n" << S::BadSignature;

    // "; padding\n" is 10 bytes, so the padding alone comes to about kMaxVersionFileBytes, and the
    // signed text in front pushes the total over the limit.
    QTest::newRow("larger than any version file")
        << good + QByteArray("; padding\n").repeated(int(kMaxVersionFileBytes / 10)) << S::Unreadable;
    QByteArray garbage(4096, '\0');
    // A fixed seed makes the garbage row the same on every run.
    QRandomGenerator rng(42);
    for (char &c : garbage) c = char(rng.bounded(256));
    QTest::newRow("binary garbage") << garbage << S::Unsigned;

    QTest::newRow("signed by the release script, Filename \"../x\"") << sign(versionText("../x")) << S::UnsafeFilename;
    // Confirms quickSign produces a file the reader accepts, so the rows below fail only because
    // of the field under test.
    QVERIFY(readServerVersionFile(quickSign(versionText()), m_publicKey).status == S::Usable);
    // Each name comes with a correct signature, so UnsafeFilename must be decided after the
    // signature has passed.
    for (const char *name :
         {"../x", ".hidden", "a/b", "x y", "a\\b", "C:x", "%2e%2e", "", "..", "setup.exe?x=1", "\xC3\xA4.run"}) {
      QTest::addRow("signed, unsafe Filename \"%s\"", name) << quickSign(versionText(name)) << S::UnsafeFilename;
    }
    QTest::newRow("signed, Filename of 256 characters")
        << quickSign(versionText(QByteArray(256, 'a'))) << S::UnsafeFilename;
    // The 19-digit size is below the qint64 maximum, yet it is still expected to be refused.
    for (const char *size : {"", "-1", "12a", " ", "1234567890123456789"})
      QTest::addRow("signed, Size \"%s\"", size) << quickSign(versionText("a.run", size)) << S::BadInstallerFacts;
    // The rows cover an empty digest, 63 and 65 hex digits, and 64 characters that are not hex.
    for (const QByteArray &digest : {QByteArray(), kDigestHex.left(63), kDigestHex + "0", QByteArray(64, 'g')})
      QTest::addRow("signed, SHA256 of %d characters%s", int(digest.size()), digest.contains('g') ? " not hex" : "")
          << quickSign(versionText("a.run", "1", digest)) << S::BadInstallerFacts;
  }

  void serverFile() {
    QFETCH(QByteArray, text);
    QFETCH(VersionFileStatus, expected);
    const ServerVersionFile file = readServerVersionFile(text, m_publicKey);
    // The status name is the failure message, so a failing row shows what the reader returned.
    QVERIFY2(file.status == expected, versionFileStatusName(file.status));
  }

  void usableFileGivesItsFacts() {
    const ServerVersionFile file = readServerVersionFile(m_good, m_publicKey);
    QVERIFY2(file.status == VersionFileStatus::Usable, versionFileStatusName(file.status));
    QCOMPARE(file.info.fileStamp, QStringLiteral("202501011200"));
    QCOMPARE(file.info.filename, QStringLiteral("Zuvanto-Setup_1.2.AppImage"));
    QCOMPARE(file.info.version, QStringLiteral("1.2.0"));
    QCOMPARE(file.info.size, qint64(1234));
    // The reader returns the digest as 32 raw bytes, not as the hex text in the file.
    QCOMPARE(file.info.sha256, QByteArray::fromHex(kDigestHex));
  }

  void fileAsWrittenBySignReleaseForAnInstaller() {
    const QString installer = m_tmp.filePath(QStringLiteral("Zuvanto-Setup.run"));
    QFile f(installer);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("#!/bin/sh\necho hello\n"));
    f.close();
    QVERIFY(runSignRelease({QStringLiteral("--key"), webupdateFixture(QStringLiteral("release-test.key")),
                            QStringLiteral("--version"), QStringLiteral("2.0"), QStringLiteral("--stamp"),
                            QStringLiteral("202602031405"), installer}));
    // The test expects the script to have written Zuvanto.ver into the installer's folder.
    const ServerVersionFile file = readServerVersionFileAt(m_tmp.filePath(QStringLiteral("Zuvanto.ver")), m_publicKey);
    QVERIFY2(file.status == VersionFileStatus::Usable, versionFileStatusName(file.status));
    QCOMPARE(file.info.fileStamp, QStringLiteral("202602031405"));
    QCOMPARE(file.info.filename, QStringLiteral("Zuvanto-Setup.run"));
    // "#!/bin/sh\n" is 10 bytes and "echo hello\n" is 11, giving the 21 expected here.
    QCOMPARE(file.info.size, qint64(21));
    QCOMPARE(file.info.sha256, QCryptographicHash::hash("#!/bin/sh\necho hello\n", QCryptographicHash::Sha256));
  }

  void scriptRefusesToPublishWhatTheProgramRefuses() {
    const QString path = m_tmp.filePath(QStringLiteral("unsafe.ver"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(versionText("../evil.run"));
    f.close();
    // The expected warning is declared first; QTest then swallows it and fails the test if it
    // never arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("sign-release .* failed: .*Filename")));
    QVERIFY(!runSignRelease({QStringLiteral("--key"), webupdateFixture(QStringLiteral("release-test.key")),
                             QStringLiteral("--resign"), path, QStringLiteral("-o"), QStringLiteral("-")}));
  }

  void noUsableKeyTrustsNothing() {
    const QByteArray good = m_good;
    // An empty key or a 31-byte key gives NoTrustedKey before any signature is checked, whereas a
    // 32-byte key proceeds to verification.
    QVERIFY(readServerVersionFile(good, QByteArray()).status == VersionFileStatus::NoTrustedKey);
    QVERIFY(readServerVersionFile(good, m_publicKey.left(31)).status == VersionFileStatus::NoTrustedKey);
    QVERIFY(readServerVersionFile(good, QByteArray(32, '\0')).status == VersionFileStatus::BadSignature);
  }

  // Damaged copies of a signed file never crash the reader, and none of them is
  // believed unless what it says is exactly what was signed.
  void damagedFilesAreNeverBelieved() {
    const QByteArray good = m_good;
    const ServerVersionInfo original = readServerVersionFile(good, m_publicKey).info;
    // A fixed seed keeps the 3000 rounds reproducible.
    QRandomGenerator rng(20250101);
    for (int round = 0; round < 3000; ++round) {
      QByteArray t = good;
      const int edits = 1 + int(rng.bounded(4));
      for (int e = 0; e < edits && !t.isEmpty(); ++e) {
        const qsizetype at = rng.bounded(int(t.size()));
        // The five edit kinds are flipping one bit, inserting a random byte, removing 1 to 8
        // bytes, truncating, and inserting a copy of up to 20 bytes taken from elsewhere in the
        // text.
        switch (rng.bounded(5)) {
          case 0:
            t[at] = char(t[at] ^ (1 << rng.bounded(8)));
            break;
          case 1:
            t.insert(at, char(rng.bounded(256)));
            break;
          case 2:
            t.remove(at, 1 + rng.bounded(8));
            break;
          case 3:
            t.truncate(at);
            break;
          case 4:
            t.insert(at, t.mid(rng.bounded(int(t.size())), 1 + rng.bounded(20)));
            break;
        }
      }
      const ServerVersionFile file = readServerVersionFile(t, m_publicKey);
      // Any status other than Usable is acceptable, but a Usable result must report exactly the
      // signed facts, since some edits, such as to line ends, can leave the signed message
      // unchanged.
      if (file.status != VersionFileStatus::Usable) continue;
      QCOMPARE(file.info.fileStamp, original.fileStamp);
      QCOMPARE(file.info.filename, original.filename);
      QCOMPARE(file.info.version, original.version);
      QCOMPARE(file.info.size, original.size);
      QCOMPARE(file.info.sha256, original.sha256);
    }
  }

  void safeFileName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::newRow("AppImage") << "Zuvanto_Configurator-1.2.0-x86_64.AppImage" << true;
    QTest::newRow("self-extracting script") << "setup.run" << true;
    QTest::newRow("no extension") << "installer" << true;
    // A leading dash is allowed, whereas a leading dot is refused.
    QTest::newRow("dash first") << "-setup.run" << true;
    QTest::newRow("255 characters") << QString(255, QLatin1Char('a')) << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot first") << ".hidden" << false;
    QTest::newRow("parent folder") << "../x" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("blank") << "x y" << false;
    QTest::newRow("drive letter") << "C:x" << false;
    QTest::newRow("percent escape") << "%2e%2e" << false;
    QTest::newRow("query") << "a.run?x" << false;
    QTest::newRow("non-ASCII letter") << QStringLiteral("\u00e4.run") << false;
    // left(3) keeps the three characters a, NUL, b, so the NUL sits inside the name.
    QTest::newRow("NUL inside") << QStringLiteral("a\0b").left(3) << false;
    // 255 characters is the longest accepted name, and one more is refused.
    QTest::newRow("256 characters") << QString(256, QLatin1Char('a')) << false;
  }

  void safeFileName() {
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(isSafeInstallerFileName(name), safe);
  }

  void localFileStamp_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("plain") << QByteArray("[info]\nFileStamp=201701020304\nVersion=1\n") << "201701020304";
    // Blanks are trimmed around the section name, the key and the value, and CR is removed from
    // line ends.
    QTest::newRow("blanks around name and value") << QByteArray("[ info ]\r\n  FileStamp =  2017 \r\n") << "2017";
    QTest::newRow("letter case of names") << QByteArray("[INFO]\nfilestamp=1\n") << "1";
    QTest::newRow("first occurrence counts") << QByteArray("[info]\nFileStamp=1\nFileStamp=2\n") << "1";
    QTest::newRow("other section ignored") << QByteArray("[other]\nFileStamp=1\n[info]\nFileStamp=2\n") << "2";
    // A readable file without a stamp gives an empty string; only a missing file gives no value at
    // all, as missingLocalFileHasNoStamp checks.
    QTest::newRow("only in another section") << QByteArray("[other]\nFileStamp=1\n") << "";
    QTest::newRow("empty file") << QByteArray() << "";
    QTest::newRow("no section") << QByteArray("FileStamp=1\n") << "";
    QTest::newRow("value with '='") << QByteArray("[info]\nFileStamp=a=b\n") << "a=b";
  }

  void localFileStamp() {
    QFETCH(QByteArray, content);
    QFETCH(QString, stamp);
    // Every row rewrites the same local.ver with Truncate, so earlier content never remains.
    const QString path = m_tmp.filePath(QStringLiteral("local.ver"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    const auto got = readLocalFileStamp(path);
    QVERIFY(got.has_value());
    QCOMPARE(*got, stamp);
  }

  void missingLocalFileHasNoStamp() {
    QVERIFY(!readLocalFileStamp(m_tmp.filePath(QStringLiteral("absent.ver"))).has_value());
  }
};

QTEST_GUILESS_MAIN(TestVersionFile)
#include "tst_versionfile.moc"
