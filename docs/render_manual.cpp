// Build-time tool: renders a Markdown manual into a PDF file with Qt's own text
// layout, so the manuals need no tool chain beyond the one the program is built with.
//
//   zv-render-manual <manual.md> <output.pdf>
//
// The PDF's title is the manual's first "# " heading. Pictures (![text](file.png)) are
// read relative to the manual's folder; a missing picture fails the build. The output replaces
// the file only whole, so an interrupted build or a full disk never leaves a half-written
// manual behind.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextTable>
#include <algorithm>
#include <cstdio>

#include "filesave.h"

namespace {

// Markdown gives headings and tables no breathing space of their own.
void style(QTextDocument &doc) {
  QTextCursor cursor(&doc);
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    QTextBlockFormat f = b.blockFormat();
    if (f.headingLevel() == 0) continue;
    f.setTopMargin(f.headingLevel() == 1 ? 0 : 14);
    f.setBottomMargin(6);
    cursor.setPosition(b.position());
    cursor.setBlockFormat(f);
  }
  for (QTextFrame *frame : doc.rootFrame()->childFrames()) {
    if (auto *table = qobject_cast<QTextTable *>(frame)) {
      QTextTableFormat f = table->format();
      f.setCellPadding(4);
      f.setCellSpacing(0);
      f.setBorder(1);
      f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
      f.setBorderBrush(Qt::gray);
      f.setBorderCollapse(true);
      f.setTopMargin(6);
      table->setFormat(f);
    }
  }
}

// Screenshots are taken at screen size; on the page they get at most this width (in
// the document's 96-dpi units: about 12 cm), so text and picture stay readable together.
constexpr qreal kMaxPictureWidth = 450;

// Loads every picture the manual names into the document, scaled to fit the page.
bool addPictures(QTextDocument &doc, const QDir &folder) {
  struct Picture {
    int position;
    int length;
    QTextImageFormat format;
  };
  // Collected first: changing a format splits and merges the fragments being walked.
  QList<Picture> pictures;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.charFormat().isImageFormat())
        pictures.append({fragment.position(), fragment.length(), fragment.charFormat().toImageFormat()});
    }
  }
  QTextCursor cursor(&doc);
  for (Picture &picture : pictures) {
    const QString file = folder.filePath(picture.format.name());
    const QImage image(file);
    if (image.isNull()) {
      std::fprintf(stderr, "cannot read the picture %s\n", qPrintable(file));
      return false;
    }
    doc.addResource(QTextDocument::ImageResource, QUrl(picture.format.name()), image);
    const qreal width = std::min<qreal>(image.width() * 0.6, kMaxPictureWidth);
    picture.format.setWidth(width);
    picture.format.setHeight(width * image.height() / image.width());
    cursor.setPosition(picture.position);
    cursor.setPosition(picture.position + picture.length, QTextCursor::KeepAnchor);
    cursor.setCharFormat(picture.format);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  // No display is needed (or wanted) at build time.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qunsetenv("QT_QPA_PLATFORMTHEME");
  // A private runtime folder keeps Qt from warning about a missing XDG_RUNTIME_DIR.
  QTemporaryDir runtimeDir;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid())
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: zv-render-manual <manual.md> <output.pdf>\n");
    return 2;
  }

  QFile in(args[1]);
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(args[1]), qPrintable(in.errorString()));
    return 1;
  }
  const QString markdown = QString::fromUtf8(in.readAll());
  QString title;
  for (const QString &line : markdown.split(u'\n')) {
    if (line.startsWith(QLatin1String("# "))) {
      title = line.mid(2).trimmed();
      break;
    }
  }

  // Rendered in memory, so that the file is replaced only by a whole manual.
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  {
    QPdfWriter pdf(&out);
    pdf.setTitle(title);
    pdf.setCreator(QStringLiteral("Zuvanto Configurator"));
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 18, 20, 18),
                                  QPageLayout::Millimeter));
    pdf.setResolution(300);

    QTextDocument doc;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(10);
    doc.setDefaultFont(font);
    doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    style(doc);
    if (!addPictures(doc, QFileInfo(args[1]).absoluteDir())) return 1;
    doc.print(&pdf);  // paginates and numbers the pages
  }
  const QString error = saveFileWhole(args[2], out.data());
  if (!error.isEmpty()) {
    std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(args[2]), qPrintable(error));
    return 1;
  }
  return 0;
}
