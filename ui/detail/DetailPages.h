#pragma once
// TDetailPages: the page control below the traffic list ("Summary", "Request Header",
// "Response Header", "POST Data", "Content"), following the current row of the browse handle.
// The "Content" page holds ContentPanel (a 21 px caption bar showing the preview caption) with the
// content viewers. HTTPLogTableAfterScroll fills the POST Data page and previews the content
// through the scratch files AppDir/Temp/Temp + extension. GUI thread only.
#include <QString>
#include <QTabWidget>

class THTTPLogTable;

class TDetailPages : public QTabWidget {
  Q_OBJECT
 public:
  explicit TDetailPages(THTTPLogTable& ATable, QWidget* AParent = nullptr);
  ~TDetailPages() override;

  // Window creation: creates ContentMemo and ContentImage (hidden). Returns whether ContentFlash
  // could be created; on this platform it never can, so Flash previews are disabled.
  bool CreateContentViewers();
  void SetAppDir(const QString& AAppDir);  // with a trailing separator

 public slots:
  // Connected by the window to the browse handle's AfterScroll.
  void HTTPLogTableAfterScroll();
};
