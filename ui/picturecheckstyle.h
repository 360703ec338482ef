#pragma once
// Draws a check box's indicator from two pictures, one for each state, at 20 by 20
// pixels. Given to single check boxes; everything else is drawn by the program's style.
//
// A style sheet did this before; a style sheet made Qt build its style-sheet style and
// decode the pictures through every image-format plugin while the main window was
// built, which cost about a fifth of that. The pictures are read when first painted
// (the box's page is hidden at start) and drawn from their SVG at the size and scale
// shown.

#include <QIcon>
#include <QProxyStyle>

class PictureCheckStyle : public QProxyStyle {
 public:
  PictureCheckStyle(const QString &checkedPicture, const QString &uncheckedPicture);

  void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                  const QWidget *widget = nullptr) const override;

 private:
  const QIcon &picture(bool checked) const;

  QString m_checkedFile;
  QString m_uncheckedFile;
  mutable QIcon m_checked;
  mutable QIcon m_unchecked;
};
