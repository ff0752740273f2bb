#pragma once
// TLiveList: while the proxy runs, brings rows recorded meanwhile into the traffic list, at most
// every 250 ms. The current row and the scroll position stay; the list follows new rows only
// when it was scrolled to the bottom. The append itself is the caller's (it returns how many
// rows it added). GUI thread only.
#include <QObject>
#include <QTimer>
#include <functional>

class QAbstractItemView;

class TLiveList : public QObject {
  Q_OBJECT
 public:
  static constexpr int kIntervalMs = 250;

  TLiveList(QAbstractItemView& AView, std::function<int()> AAppendNewRows,
            QObject* AParent = nullptr);

  void SetRunning(bool AValue);  // starts or stops the periodic look for new rows
  bool Running() const { return Timer_.isActive(); }

  // One look: appends what is new and keeps or follows the view. Returns the rows appended.
  int Tick();

 signals:
  void RowsAppended(int ACount);

 private:
  QAbstractItemView& View_;
  std::function<int()> AppendNewRows_;
  QTimer Timer_;
};
