#pragma once
// The built-in help window, used when no program on this machine opens the compiled help file:
// the guide's HTML pages (installed beside the compiled file) in a QTextBrowser, the contents
// on the left (read from the guide's table of contents), Back and Forward, in the skinned frame,
// centred on the main window when it opens. GUI thread only.
#include <QList>
#include <QPair>
#include <QString>

#include "ui/skin/SkinDialog.h"

class QListWidget;
class QTextBrowser;
class QToolButton;

// The entries of a table of contents file (toc.hhc): caption and page, in order.
QList<QPair<QString, QString>> HelpContents(const QString& ATocText);

// Whether a program is registered to open the compiled help file (asks xdg-mime, bounded).
bool HelpViewerRegistered();

class THelpWindow : public TSkinDialog {
  Q_OBJECT
 public:
  // AFolder holds the pages (with a trailing separator); shows APage of it.
  THelpWindow(const QString& AFolder, const QString& APage, QWidget* AParent = nullptr);

  void ShowPage(const QString& APage);
  QTextBrowser* Browser() const { return Browser_; }
  QListWidget* Contents() const { return Contents_; }

 private:
  QString Folder_;
  QListWidget* Contents_;
  QTextBrowser* Browser_;
  QToolButton* BackButton_;
  QToolButton* ForwardButton_;
};
