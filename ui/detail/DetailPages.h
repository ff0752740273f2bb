#pragma once
// TDetailPages: the page control below the traffic list ("Summary", "Request Header",
// "Response Header", "POST Data", "Content"), following the current row of the browse handle.
// The "Content" page holds ContentPanel (a 21 px caption bar showing the preview caption) with the
// content viewers. HTTPLogTableAfterScroll fills the POST Data page and previews the body of any
// response that has one, whatever its status, through the scratch files AppDir/Temp/Temp +
// extension; the caption always describes the selected row (ContentCaption.h). Text is shown in
// its character set (TextDecoding.h); binary bodies, binary POST data and pictures that cannot
// be decoded in a hex view. When the table closes or has no current row, the POST Data and
// Content pages are emptied. GUI thread only.
#include <QString>
#include <QTabWidget>

class THTTPLogTable;
class QLabel;
class QPlainTextEdit;
class QTableView;
class TContentImage;
class TContentMemo;
class THexView;
class TJsonPreview;
class TSummaryModel;
struct THighlightScheme;

// The Request Header page's text: the request line (operation and URL) and then the header lines
// as recorded, each decoded as UTF-8 when valid, else Latin-1.
QString RequestHeaderPageText(const QByteArray& AOperation, const QByteArray& AURL,
                              const QByteArray& AHeader);

class TDetailPages : public QTabWidget {
  Q_OBJECT
 public:
  explicit TDetailPages(THTTPLogTable& ATable, QWidget* AParent = nullptr);
  ~TDetailPages() override;

  // Window creation: creates ContentMemo and ContentImage (hidden). Returns whether ContentFlash
  // could be created; on this platform it never can, so Flash previews are disabled.
  bool CreateContentViewers();
  void SetAppDir(const QString& AAppDir);  // with a trailing separator

  // The parts of the pages, for the window and for tests.
  QTableView* SummaryDBVerticalGrid() const { return SummaryDBVerticalGrid_; }
  TSummaryModel* SummaryModel() const { return SummaryModel_; }
  QPlainTextEdit* RequestHeaderDBMemo() const { return RequestHeaderDBMemo_; }
  QPlainTextEdit* ResponseHeaderDBMemo() const { return ResponseHeaderDBMemo_; }
  TContentMemo* ParametersMemo() const { return ParametersMemo_; }
  THexView* ParametersHex() const { return ParametersHex_; }  // binary POST data
  QWidget* ContentPanel() const { return ContentPanel_; }
  QString ContentCaption() const;
  TContentMemo* ContentMemo() const { return ContentMemo_; }     // nullptr before creation
  TContentImage* ContentImage() const { return ContentImage_; }  // nullptr before creation
  THexView* ContentHex() const { return ContentHex_; }           // nullptr before creation
  TJsonPreview* JsonPreview() const { return JsonPreview_; }     // nullptr before creation
  // The scratch file for an extension: AppDir + "Temp/Temp" + extension.
  QString ScratchFileName(const QString& AExtension) const;

  // The scheme a text preview uses for a Content-Type.
  static const THighlightScheme& SchemeForContentType(const QString& AContentType);

 public slots:
  // Connected by the window to the browse handle's AfterScroll. Throws std::runtime_error naming
  // the file when the scratch file cannot be written; the window's error report shows it.
  void HTTPLogTableAfterScroll();

 private:
  void RefreshBoundPages();  // Summary and header pages follow the current row
  void FillPOSTData();
  void WriteScratchFile(const QString& AFileName, const QByteArray& AContent) const;
  void HideViewers();
  void ClearPreview();  // empties the POST Data and Content pages
  void TextPreview(const QByteArray& AContent, const QByteArray& AContentType,
                   const QString& ACaption);
  void PicturePreview(const QString& APath, const QByteArray& AContent, const QString& ACaption);
  bool SvgPreview(const QByteArray& AContent, const QString& ACaption);  // false: not valid SVG
  void HexPreview(const QByteArray& AContent, const QString& ACaption);

  THTTPLogTable& HTTPLogTable_;
  QString AppDir_;
  QTableView* SummaryDBVerticalGrid_ = nullptr;
  TSummaryModel* SummaryModel_ = nullptr;
  QPlainTextEdit* RequestHeaderDBMemo_ = nullptr;
  QPlainTextEdit* ResponseHeaderDBMemo_ = nullptr;
  TContentMemo* ParametersMemo_ = nullptr;
  THexView* ParametersHex_ = nullptr;
  QWidget* ContentPanel_ = nullptr;
  QLabel* ContentCaption_ = nullptr;
  QString PictureCaption_;  // the caption of the picture shown, without its size
  QWidget* ContentBody_ = nullptr;
  TContentMemo* ContentMemo_ = nullptr;
  TContentImage* ContentImage_ = nullptr;
  THexView* ContentHex_ = nullptr;
  TJsonPreview* JsonPreview_ = nullptr;
};
