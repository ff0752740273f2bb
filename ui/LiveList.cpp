/*
 * A QTimer calls Tick, which runs the caller's append and then either follows new rows to the
 * bottom or puts the scroll position back.
 */
#include "ui/LiveList.h"

#include <QAbstractItemView>
#include <QScrollBar>

TLiveList::TLiveList(QAbstractItemView& AView, std::function<int()> AAppendNewRows,
                     QObject* AParent)
    : QObject(AParent), View_(AView), AppendNewRows_(std::move(AAppendNewRows)) {
  Timer_.setInterval(kIntervalMs);
  connect(&Timer_, &QTimer::timeout, this, &TLiveList::Tick);
}

void TLiveList::SetRunning(bool AValue) {
  if (AValue)
    Timer_.start();
  else
    Timer_.stop();
}

int TLiveList::Tick() {
  QScrollBar* bar = View_.verticalScrollBar();
  // Both values are read before appending, because new rows raise the maximum: a value of 300 with
  // a maximum of 300 follows the new rows.
  const bool atBottom = bar->value() >= bar->maximum();
  const int position = bar->value();
  const int appended = AppendNewRows_();
  // When nothing was appended, the view is left alone and no signal is sent.
  if (appended <= 0) return 0;
  if (atBottom)
    View_.scrollToBottom();
  else
    bar->setValue(position);
  emit RowsAppended(appended);
  return appended;
}
