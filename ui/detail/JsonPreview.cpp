/*
 * Show resets the state and builds a formatter bounded by MaxFormattedBytes, then either formats
 * the body on the spot or shows it raw and starts a zero-delay single-shot timer. Each FormatSlice
 * call feeds 64 KiB slices until about 8 ms have passed, then re-arms the timer. Finished keeps
 * the output when it is valid and decides whether to reload the viewer, and ShowChosen loads raw
 * or formatted text as the Raw button says. The button stays disabled while formatting and is kept
 * at the caption bar's right edge by an event filter on resizes.
 */
#include "ui/detail/JsonPreview.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QToolButton>
#include <QWidget>

#include "ui/detail/ContentMemo.h"
#include "ui/detail/JsonFormat.h"

namespace {

constexpr qsizetype kSliceBytes = 64 * 1024;
constexpr int kSliceMs = 8;

// Formatted text may be a few times the raw one (indentation); past this bound it is not worth
// the memory and the raw text is shown.
qsizetype MaxFormattedBytes(qsizetype ARawBytes) {
  // For example, a 300 KiB body may grow to 1200 KiB plus 1 MiB before the formatter gives up.
  return 4 * ARawBytes + 1024 * 1024;
}

}  // namespace

// The object is parented to the memo, so it is deleted with it; the button is parented to the
// caption bar.
TJsonPreview::TJsonPreview(TContentMemo& AMemo, QWidget& ACaptionBar)
    : QObject(&AMemo), Memo_(AMemo), CaptionBar_(ACaptionBar) {
  RawButton_ = new QToolButton(&ACaptionBar);
  RawButton_->setObjectName(QStringLiteral("JsonRawButton"));
  RawButton_->setText(QStringLiteral("Raw"));
  RawButton_->setToolTip(QStringLiteral("Show the JSON text as it was received"));
  RawButton_->setCheckable(true);
  RawButton_->setAutoRaise(true);
  RawButton_->hide();
  connect(RawButton_, &QToolButton::toggled, this, [this] { ShowChosen(); });
  SliceTimer_.setSingleShot(true);
  connect(&SliceTimer_, &QTimer::timeout, this, &TJsonPreview::FormatSlice);
  ACaptionBar.installEventFilter(this);
  PlaceButton();
}

TJsonPreview::~TJsonPreview() = default;

void TJsonPreview::Show(const QByteArray& ABody, const QByteArray& AContentType) {
  // Stop first drops any formatter and timer still running for an earlier body, so they cannot
  // feed into the new one.
  Stop();
  Raw_ = ABody;
  ContentType_ = AContentType;
  Formatted_.clear();
  Valid_ = false;
  RawButton_->setEnabled(false);
  RawButton_->show();
  PlaceButton();
  Formatter_ = std::make_unique<TJsonFormatter>(MaxFormattedBytes(Raw_.size()));
  FedBytes_ = 0;
  // Bodies up to the sync bound are finished before returning, and Finished then always loads the
  // viewer.
  if (Raw_.size() <= kJsonSyncBytes) {
    Formatter_->Feed(Raw_);
    Finished(Formatter_->Finish());
    return;
  }
  // Raw at once; the formatted text replaces it when ready.
  ShowsFormatted_ = false;
  Memo_.LoadText(Raw_, ContentType_);
  SliceTimer_.start(0);
}

void TJsonPreview::Stop() {
  SliceTimer_.stop();
  Formatter_.reset();
  RawButton_->hide();
  Raw_.clear();
  Formatted_.clear();
  ShowsFormatted_ = false;
  Valid_ = false;
}

void TJsonPreview::FormatSlice() {
  if (!Formatter_) return;
  QElapsedTimer clock;
  clock.start();
  // At least one slice is fed per call because the clock starts near zero; a 1 MiB body takes 16
  // slices.
  while (FedBytes_ < Raw_.size() && !Formatter_->Failed() && clock.elapsed() < kSliceMs) {
    const qsizetype count = std::min(kSliceBytes, Raw_.size() - FedBytes_);
    Formatter_->Feed(QByteArrayView(Raw_).sliced(FedBytes_, count));
    FedBytes_ += count;
  }
  if (FedBytes_ < Raw_.size() && !Formatter_->Failed()) {
    SliceTimer_.start(0);
    return;
  }
  Finished(Formatter_->Finish());
}

void TJsonPreview::Finished(bool AValid) {
  Valid_ = AValid;
  if (AValid) Formatted_ = Formatter_->TakeOutput();
  // The formatter is dropped before ShowChosen runs, because ShowChosen's guard would otherwise
  // keep the raw text.
  Formatter_.reset();
  RawButton_->setEnabled(AValid);
  RawButton_->setToolTip(AValid ? QStringLiteral("Show the JSON text as it was received")
                                : QStringLiteral("Not valid JSON: shown as received"));
  // A large body already shows raw; it is loaded again only to show the formatted text.
  if ((AValid && !RawButton_->isChecked()) || Raw_.size() <= kJsonSyncBytes) ShowChosen();
}

void TJsonPreview::ShowChosen() {
  if (Formatter_) return;  // still formatting: the raw text stays until it is done
  // The button's checked state carries over from an earlier body, so a checked button keeps the
  // raw view after formatting ends.
  const bool formatted = Valid_ && !RawButton_->isChecked();
  Memo_.LoadText(formatted ? Formatted_ : Raw_, ContentType_);
  ShowsFormatted_ = formatted;
}

bool TJsonPreview::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == &CaptionBar_ && AEvent->type() == QEvent::Resize) PlaceButton();
  // The event is passed on, so the caption bar still handles its own resize.
  return QObject::eventFilter(AWatched, AEvent);
}

void TJsonPreview::PlaceButton() {
  const int height = CaptionBar_.height();
  // The button is at least 40 pixels wide, sits 2 pixels from the right edge and takes the bar's
  // full height.
  const int width = std::max(RawButton_->sizeHint().width(), 40);
  RawButton_->setGeometry(CaptionBar_.width() - width - 2, 0, width, height);
}
