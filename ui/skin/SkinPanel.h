#pragma once
// A captioned panel: a 21 px caption bar (a QLabel named "PanelCaption", styled by the skin's
// style sheet) above a body that one child widget fills. No roll-up or close buttons.
#include <QLabel>
#include <QWidget>

class TSkinPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCaptionHeight = 21;

  explicit TSkinPanel(const QString& ACaption, QWidget* AParent = nullptr);

  QLabel* Caption() const { return Caption_; }
  // Places AWidget as the panel's body, filling it; the panel takes ownership.
  void SetBody(QWidget* AWidget);
  QWidget* Body() const { return Body_; }

 private:
  QLabel* Caption_;
  QWidget* Body_ = nullptr;
};
