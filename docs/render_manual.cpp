// Build-time tool: renders a Markdown manual into a PDF file with Qt's own text
// layout, so the manuals need no tool chain beyond the one the program is built with.
//
//   zv-render-manual <manual.md> <output.pdf>
//
// The PDF's title is the manual's first "# " heading. The output is written through
// a temporary file, so an interrupted build never leaves a half-written manual behind.
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <cstdio>

namespace {

// Markdown gives headings and tables no breathing space of their own.
void style(QTextDocument &doc) {
  QTextCursor cursor(&doc);
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    QTextBlockFormat f = b.blockFormat();
    if (f.headingLevel() == 0)
      continue;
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

}  // namespace

int main(int argc, char **argv) {
  // No display is needed (or wanted) at build time.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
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

  QSaveFile out(args[2]);
  if (!out.open(QIODevice::WriteOnly)) {
    std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(args[2]), qPrintable(out.errorString()));
    return 1;
  }
  {
    QPdfWriter pdf(&out);
    pdf.setTitle(title);
    pdf.setCreator(QStringLiteral("Zuvanto Configurator"));
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                  QMarginsF(20, 18, 20, 18), QPageLayout::Millimeter));
    pdf.setResolution(300);

    QTextDocument doc;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(10);
    doc.setDefaultFont(font);
    doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    style(doc);
    doc.print(&pdf);  // paginates and numbers the pages
  }
  if (!out.commit()) {
    std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(args[2]), qPrintable(out.errorString()));
    return 1;
  }
  return 0;
}
