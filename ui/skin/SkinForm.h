#pragma once
// TSkinForm: a frameless, resizable top-level window with its own caption bar: the system menu
// button, the title (no icon), and the minimise, minimise-to-tray, roll-up, maximise and close
// buttons. Roll-up collapses the window to its caption bar and back. Minimise-to-tray hides the
// window and shows a tray icon (hint = the title, or what SetTrayState says) that brings it
// back, normal and active; where no system tray exists the button and the system menu item are
// disabled. The tray icon is hidden while the window is on screen.
// Subclasses put their content into Client(). GUI thread only.
#include <QWidget>

class QAction;
class QIcon;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QToolButton;

class TSkinCaptionBar;

class TSkinForm : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kBorder = 4;  // width of the resize border

  explicit TSkinForm(QWidget* AParent = nullptr);
  ~TSkinForm() override;

  // The area below the caption bar.
  QWidget* Client() const { return Client_; }
  TSkinCaptionBar* CaptionBar() const { return CaptionBar_; }
  QSystemTrayIcon* TrayIcon() const { return Tray_; }
  QMenu* SystemMenu() const { return SystemMenu_; }

  // The tray icon's picture and hint (the window shows the server's state with them).
  void SetTrayState(const QIcon& AIcon, const QString& AHint);

  bool RolledUp() const { return RolledUp_; }
  bool InTray() const { return InTray_; }

 public slots:
  void RollUp();           // toggles: collapse to the caption bar, or restore the height
  void MinimizeToTray();   // hides into the tray, or minimises where there is no tray
  void RestoreFromTray();  // shows the window again and hides the tray icon
  void ToggleMaximized();

 protected:
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;

 private:
  void UpdateTrayAvailability();
  Qt::Edges EdgesAt(const QPoint& APos) const;

  TSkinCaptionBar* CaptionBar_;
  QWidget* Client_;
  QMenu* SystemMenu_;
  QSystemTrayIcon* Tray_;
  QAction* TrayItem_ = nullptr;
  bool RolledUp_ = false;
  bool InTray_ = false;
  int UnrolledHeight_ = 0;
  QSize UnrolledMinimum_;
};

// The caption bar: drag to move, double-click to maximise or restore.
class TSkinCaptionBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 26;
  explicit TSkinCaptionBar(TSkinForm& AForm);

  QLabel* Title() const { return Title_; }
  QToolButton* SystemMenuButton() const { return SystemMenuButton_; }
  QToolButton* MinimizeButton() const { return MinimizeButton_; }
  QToolButton* TrayButton() const { return TrayButton_; }
  QToolButton* RollUpButton() const { return RollUpButton_; }
  QToolButton* MaximizeButton() const { return MaximizeButton_; }
  QToolButton* CloseButton() const { return CloseButton_; }

 protected:
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;

 private:
  QToolButton* AddButton(const QString& AText, const QString& AHint);

  TSkinForm& Form_;
  QLabel* Title_;
  QToolButton* SystemMenuButton_;
  QToolButton* MinimizeButton_;
  QToolButton* TrayButton_;
  QToolButton* RollUpButton_;
  QToolButton* MaximizeButton_;
  QToolButton* CloseButton_;
};
