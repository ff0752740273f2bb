#pragma once
// TJsonPreview: the JSON view of the Content page's text viewer. A valid JSON body is shown
// pretty-printed (TJsonFormatter); a "Raw" button in the caption bar shows the text as it came.
// A body up to kJsonSyncBytes is formatted at once; a larger one is shown raw at once and
// formatted in slices from the event loop, a few milliseconds each, then shown formatted, so the
// window never waits for it. An invalid body stays raw and the button is disabled. The viewer
// and the caption bar belong to the pages; this object only drives them. GUI thread only.
#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <memory>

class QToolButton;
class QWidget;
class TContentMemo;
class TJsonFormatter;

inline constexpr qsizetype kJsonSyncBytes = 256 * 1024;

class TJsonPreview : public QObject {
  Q_OBJECT
 public:
  // AMemo shows the text; the button is placed at the right end of ACaptionBar.
  TJsonPreview(TContentMemo& AMemo, QWidget& ACaptionBar);
  ~TJsonPreview() override;

  // Shows ABody (of AContentType, for its character set) in the viewer, formatted when valid.
  void Show(const QByteArray& ABody, const QByteArray& AContentType);
  // Ends any formatting in progress and hides the button (another preview took the page).
  void Stop();

  QToolButton* RawButton() const { return RawButton_; }
  bool Formatting() const { return Formatter_ != nullptr; }
  // Whether the viewer shows the formatted text (false: raw, still formatting, or invalid).
  bool ShowsFormatted() const { return ShowsFormatted_; }
  // Whether the body was found valid JSON (false while formatting).
  bool Valid() const { return Valid_; }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void FormatSlice();
  void Finished(bool AValid);
  void ShowChosen();  // raw or formatted, as the button says
  void PlaceButton();

  TContentMemo& Memo_;
  QWidget& CaptionBar_;
  QToolButton* RawButton_;
  QTimer SliceTimer_;
  std::unique_ptr<TJsonFormatter> Formatter_;  // while formatting
  qsizetype FedBytes_ = 0;
  QByteArray Raw_;
  QByteArray Formatted_;
  QByteArray ContentType_;
  bool Valid_ = false;
  bool ShowsFormatted_ = false;
};
