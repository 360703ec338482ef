#pragma once
// A picture of the program's resources drawn from its SVG at the size a window shows it.

#include <QPainter>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QSvgRenderer>

inline QPixmap svgPixmap(const QString &resource, QSize size) {
  QSvgRenderer renderer(resource);
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  return pixmap;
}
