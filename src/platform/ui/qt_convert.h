#pragma once
// Conversions between the controls' own values and Qt's, for the layer's sources only.

#include <QColor>
#include <QFont>
#include <QString>

#include <string>

#include "platform/ui/appearance.h"

namespace pavonar::ui {

inline QColor to_qcolor(const Color& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)); }

inline QString to_qstring(const std::string& text) { return QString::fromStdString(text); }

// `base` with the font's size and weight; a size of 0 keeps the base's size.
inline QFont to_qfont(const Font& font, QFont base) {
  if (font.point_size > 0) base.setPointSizeF(font.point_size);
  base.setBold(font.bold);
  return base;
}

inline Qt::Alignment to_qalignment(TextAlignment alignment) {
  switch (alignment) {
    case TextAlignment::left: return Qt::AlignLeft | Qt::AlignVCenter;
    case TextAlignment::center: return Qt::AlignHCenter | Qt::AlignVCenter;
    case TextAlignment::right: return Qt::AlignRight | Qt::AlignVCenter;
    case TextAlignment::natural: break;
  }
  return Qt::AlignLeading | Qt::AlignVCenter;
}

// Texts shown on push buttons: '&' would otherwise mark a shortcut.
inline QString button_text(const std::string& text) { return to_qstring(text).replace('&', "&&"); }

}  // namespace pavonar::ui
