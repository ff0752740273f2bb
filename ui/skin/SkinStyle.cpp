/*
 * Supplies the skin's look: a single Qt style sheet string, the application font with fallbacks,
 * and a contrast measure for colour pairs. The sheet's selectors match class names and object
 * names set in other code, so both must change together. ContrastRatio does not depend on the
 * sheet; it only compares two colours.
 */
#include "ui/skin/SkinStyle.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <algorithm>
#include <cmath>

QString SkinStyleSheet() {
  // Property selectors such as closeButton and popupMode are matched when a widget is polished, so
  // a property set after that takes effect only once the widget is re-polished.
  return QStringLiteral(R"(
TSkinForm { background: #f4f6f8; border: 1px solid #3c4a59; }
#SkinCaptionBar { background: #2f3b48; }
#SkinCaptionTitle { color: #eef2f5; font-weight: bold; padding-left: 4px; }
#SkinCaptionButton { color: #dfe6ec; background: transparent; border: none; min-width: 28px;
  max-width: 28px; font-size: 11px; }
#SkinCaptionButton:hover { background: #44556a; }
#SkinCaptionButton:pressed { background: #1f2a35; }
#SkinCaptionButton[closeButton="true"]:hover { background: #c62828; }
QMenuBar { background: #f4f6f8; border-bottom: 1px solid #d5dbe1; }
QMenuBar::item { padding: 2px 8px; background: transparent; }
QMenuBar::item:selected { background: #dbe6f1; }
QMenu { background: #ffffff; border: 1px solid #b8c2cc; }
QMenu::item { padding: 3px 22px 3px 22px; }
QMenu::item:selected { background: #dbe6f1; color: #102030; }
QMenu::item:disabled { color: #a0a8b0; }
QMenu::separator { height: 1px; background: #e0e5ea; margin: 3px 6px; }
#SkinToolBar { background: #eceff3; border-bottom: 1px solid #d5dbe1; }
#SkinToolBar QToolButton { border: 1px solid transparent; border-radius: 3px; padding: 0px 1px;
  background: transparent; }
#SkinToolBar QToolButton[popupMode="2"] { padding-right: 14px; border-right: 1px solid #d5dbe1; }
#SkinToolBar QToolButton:hover { background: #dbe6f1; border-color: #b4c7da; }
#SkinToolBar QToolButton:pressed { background: #c6d7e8; }
#SkinToolBar QToolButton::menu-indicator { subcontrol-origin: padding;
  subcontrol-position: right center; width: 7px; right: 3px; }
#SkinToolBar QLineEdit { border: 1px solid #b8c2cc; border-radius: 2px; background: #ffffff;
  padding: 0px 2px; margin: 2px 0px; }
#SkinToolBar QLineEdit:disabled { background: #e4e8ec; color: #7a8590; }
#PanelCaption { background: #dfe5eb; color: #2f3b48; font-weight: bold; padding-left: 6px;
  border-bottom: 1px solid #c9d1d9; }
QSplitter::handle { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #d5dbe1,
  stop:0.1 #e6eaee, stop:0.9 #e6eaee, stop:1 #d5dbe1); }
QTabWidget::pane { border: 1px solid #c9d1d9; background: #ffffff; top: -1px; }
QTabBar::tab { background: #e6eaee; border: 1px solid #c9d1d9; padding: 3px 12px;
  margin-right: 1px; }
QTabBar::tab:selected { background: #ffffff; border-bottom-color: #ffffff; }
QTabBar::tab:hover:!selected { background: #dbe6f1; }
QStatusBar { background: #eceff3; border-top: 1px solid #d5dbe1; }
QHeaderView::section { background: #ffffff; font-weight: bold; border: none;
  border-right: 1px solid #e0e5ea; border-bottom: 1px solid #c9d1d9; padding: 2px; }
TSkinDialog { background: #f4f6f8; border: 1px solid #3c4a59; }
#SkinMessage QPushButton { min-width: 72px; padding: 3px 10px; }
#SkinMessage QPushButton:default { border: 2px solid #3d6fa3; border-radius: 3px;
  background: #e8f0f8; }
QScrollBar:vertical { background: #e4e8ec; width: 14px; margin: 0px; }
QScrollBar:horizontal { background: #e4e8ec; height: 14px; margin: 0px; }
QScrollBar::handle:vertical { background: #6e7b88; min-height: 24px; margin: 2px 3px;
  border-radius: 3px; }
QScrollBar::handle:horizontal { background: #6e7b88; min-width: 24px; margin: 3px 2px;
  border-radius: 3px; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background: #4f5c69; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)");
}

// Argument order does not matter, because the lighter luminance always goes on top: white against
// black gives (1 + 0.05) / (0 + 0.05) = 21, and any colour against itself gives 1.
double ContrastRatio(const QColor& AFirst, const QColor& ASecond) {
  // Relative luminance of sRGB colours, as the accessibility guidelines define it.
  const auto luminance = [](const QColor& AColor) {
    const auto channel = [](double AValue) {
      // Each channel is linearised from its gamma-encoded value; 0.5 becomes ((0.5 + 0.055) /
      // 1.055)^2.4, about 0.214.
      return AValue <= 0.03928 ? AValue / 12.92 : std::pow((AValue + 0.055) / 1.055, 2.4);
    };
    // The weights sum to 1, so a grey of 0.5 in every channel has a luminance of about 0.214 and,
    // against white, a ratio of 1.05 / 0.264, about 4.0.
    return 0.2126 * channel(AColor.redF()) + 0.7152 * channel(AColor.greenF()) +
           0.0722 * channel(AColor.blueF());
  };
  const double a = luminance(AFirst), b = luminance(ASecond);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

void InstallSkinFonts() {
  // Whenever Tahoma is asked for and not found, the substitutes are tried in the order listed.
  QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("Liberation Sans"),
                                                        QStringLiteral("DejaVu Sans Condensed")});
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(8);
  // This becomes the default font for every widget that does not set one of its own.
  QApplication::setFont(font);
}
