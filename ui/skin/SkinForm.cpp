/*
 * Implements the skinned main window and its caption bar. TSkinForm owns the client area, the
 * system menu and the tray icon, and keeps the roll-up and in-tray flags. TSkinCaptionBar's
 * buttons and the system menu items call the form's slots. Roll-up saves the normal height and
 * minimum size so unrolling can restore them. The tray icon is shown on the way into the tray and
 * hidden again by RestoreFromTray or by any state change that brings the window back on screen.
 */
#include "ui/skin/SkinForm.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/skin/SkinFrame.h"
#include "ui/skin/SkinImageList.h"

TSkinForm::TSkinForm(QWidget* AParent)
    : QWidget(AParent, Qt::Window | Qt::FramelessWindowHint),
      CaptionBar_(nullptr),
      Client_(new QWidget(this)),
      SystemMenu_(new QMenu(this)),
      Tray_(new QSystemTrayIcon(this)) {
  setAttribute(Qt::WA_StyledBackground);
  setMouseTracking(true);
  // Made after the base is built because it takes the form itself; it must exist before
  // UpdateTrayAvailability below touches its tray button.
  CaptionBar_ = new TSkinCaptionBar(*this);
  Client_->setObjectName(QStringLiteral("SkinClient"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
  layout->setSpacing(0);
  layout->addWidget(CaptionBar_);
  layout->addWidget(Client_, 1);

  SystemMenu_->addAction(QStringLiteral("&Restore"), this, [this] {
    // Unrolls first, so the restored window has its full height again.
    if (RolledUp_) RollUp();
    showNormal();
  });
  SystemMenu_->addAction(QStringLiteral("Mi&nimize"), this, &QWidget::showMinimized);
  SystemMenu_->addAction(QStringLiteral("Ma&ximize"), this, &TSkinForm::ToggleMaximized);
  SystemMenu_->addAction(QStringLiteral("Roll &Up"), this, &TSkinForm::RollUp);
  TrayItem_ =
      SystemMenu_->addAction(QStringLiteral("Minimize to &Tray"), this, &TSkinForm::MinimizeToTray);
  SystemMenu_->addSeparator();
  SystemMenu_->addAction(QStringLiteral("&Close"), this, &QWidget::close);

  Tray_->setIcon(SkinTrayIcon(false));
  // Needs TrayItem_, so it runs only after that menu item is made.
  UpdateTrayAvailability();
  // Every activation reason, including a context-menu request, restores the window.
  connect(Tray_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason) { RestoreFromTray(); });
  connect(this, &QWidget::windowTitleChanged, this, [this](const QString& ATitle) {
    CaptionBar_->Title()->setText(ATitle);
    Tray_->setToolTip(ATitle);
  });
}

TSkinForm::~TSkinForm() = default;

void TSkinForm::RollUp() {
  if (!RolledUp_) {
    // Leaving maximised first makes the saved height the normal one.
    if (isMaximized()) showNormal();
    UnrolledHeight_ = height();
    UnrolledMinimum_ = minimumSize();
    RolledUp_ = true;
    Client_->hide();
    // The saved minimum would otherwise stop the window shrinking; with kHeight 26 and kBorder 4
    // the rolled-up height is 26 + 2*4 = 34.
    setMinimumHeight(0);
    resize(width(), TSkinCaptionBar::kHeight + 2 * kBorder);
    // The button shows what a click does next: roll down.
    CaptionBar_->RollUpButton()->setText(QStringLiteral("\u25be"));
    CaptionBar_->RollUpButton()->setToolTip(QStringLiteral("Roll Down"));
  } else {
    RolledUp_ = false;
    CaptionBar_->RollUpButton()->setText(QStringLiteral("\u25b4"));
    CaptionBar_->RollUpButton()->setToolTip(QStringLiteral("Roll Up"));
    Client_->show();
    // The minimum is restored before the height; the resize then brings back the saved height.
    setMinimumSize(UnrolledMinimum_);
    resize(width(), UnrolledHeight_);
  }
}

void TSkinForm::UpdateTrayAvailability() {
  const bool available = QSystemTrayIcon::isSystemTrayAvailable();
  CaptionBar_->TrayButton()->setEnabled(available);
  TrayItem_->setEnabled(available);
}

void TSkinForm::SetTrayState(const QIcon& AIcon, const QString& AHint) {
  Tray_->setIcon(AIcon);
  Tray_->setToolTip(AHint);
}

void TSkinForm::MinimizeToTray() {
  // Without a tray the window could not be brought back: the button and item are disabled.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  InTray_ = true;
  // The icon is shown before the window hides, so there is always a way back.
  Tray_->show();
  // A minimised window hidden into the tray would come back minimised.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  hide();
}

void TSkinForm::RestoreFromTray() {
  InTray_ = false;
  Tray_->hide();
  showNormal();
  // Clears minimised or maximised states on the native window as well.
  if (windowHandle()) windowHandle()->setWindowStates(Qt::WindowNoState);
  raise();
  activateWindow();
  // A window manager may map a window that was once minimised as iconic again; asking once
  // more after the map brings it back normal.
  QTimer::singleShot(100, this, [this] {
    // Skipped when the window has meanwhile gone back to the tray or been hidden.
    if (InTray_ || !isVisible()) return;
    showNormal();
    raise();
    activateWindow();
  });
}

void TSkinForm::ToggleMaximized() {
  // Unrolls first so that the maximised or restored window shows its client area.
  if (RolledUp_) RollUp();
  if (isMaximized()) {
    showNormal();
  } else {
    showMaximized();
  }
}

Qt::Edges TSkinForm::EdgesAt(const QPoint& APos) const {
  // Maximised and rolled-up windows report no edges, so they get no resize cursor and no resize.
  if (isMaximized() || RolledUp_) return {};
  return SkinBorderEdgesAt(size(), APos);
}

void TSkinForm::mousePressEvent(QMouseEvent* AEvent) {
  if (StartSkinBorderResize(*this, *AEvent, EdgesAt(AEvent->position().toPoint()))) return;
  QWidget::mousePressEvent(AEvent);
}

void TSkinForm::mouseMoveEvent(QMouseEvent* AEvent) {
  ShowSkinBorderCursor(*this, EdgesAt(AEvent->position().toPoint()));
  QWidget::mouseMoveEvent(AEvent);
}

void TSkinForm::showEvent(QShowEvent* AEvent) {
  // A tray may have come (or gone) since the window was made.
  UpdateTrayAvailability();
  QWidget::showEvent(AEvent);
}

void TSkinForm::changeEvent(QEvent* AEvent) {
  if (AEvent->type() == QEvent::WindowStateChange) {
    // The glyph shows whether the window is maximised.
    CaptionBar_->MaximizeButton()->setText(isMaximized() ? QStringLiteral("\u2750")
                                                         : QStringLiteral("\u25a1"));
    // Back on screen by any gesture: the tray icon goes away.
    if (!isMinimized() && isVisible() && InTray_) {
      InTray_ = false;
      Tray_->hide();
    }
  }
  QWidget::changeEvent(AEvent);
}

TSkinCaptionBar::TSkinCaptionBar(TSkinForm& AForm)
    : QWidget(&AForm), Form_(AForm), Title_(new QLabel(this)) {
  setObjectName(QStringLiteral("SkinCaptionBar"));
  setAttribute(Qt::WA_StyledBackground);
  setFixedHeight(kHeight);
  Title_->setObjectName(QStringLiteral("SkinCaptionTitle"));
  auto* layout = new QHBoxLayout(this);
  // A small left margin before the system menu button; the title takes the spare width between
  // that button and the others.
  layout->setContentsMargins(2, 0, 0, 0);
  layout->setSpacing(0);
  SystemMenuButton_ = AddButton(QStringLiteral("\u2261"), QStringLiteral("System Menu"));
  MinimizeButton_ = AddButton(QStringLiteral("\u2013"), QStringLiteral("Minimize"));
  TrayButton_ = AddButton(QStringLiteral("\u25bf"), QStringLiteral("Minimize to Tray"));
  RollUpButton_ = AddButton(QStringLiteral("\u25b4"), QStringLiteral("Roll Up"));
  MaximizeButton_ = AddButton(QStringLiteral("\u25a1"), QStringLiteral("Maximize"));
  CloseButton_ = AddButton(QStringLiteral("\u2715"), QStringLiteral("Close"));
  CloseButton_->setProperty("closeButton", true);
  layout->addWidget(SystemMenuButton_);
  layout->addWidget(Title_, 1);
  for (QToolButton* b :
       {MinimizeButton_, TrayButton_, RollUpButton_, MaximizeButton_, CloseButton_}) {
    layout->addWidget(b);
  }

  connect(SystemMenuButton_, &QToolButton::clicked, this,
          [this] { Form_.SystemMenu()->popup(mapToGlobal(QPoint(0, height()))); });
  connect(MinimizeButton_, &QToolButton::clicked, &Form_, &QWidget::showMinimized);
  connect(TrayButton_, &QToolButton::clicked, &Form_, &TSkinForm::MinimizeToTray);
  connect(RollUpButton_, &QToolButton::clicked, &Form_, &TSkinForm::RollUp);
  connect(MaximizeButton_, &QToolButton::clicked, &Form_, &TSkinForm::ToggleMaximized);
  connect(CloseButton_, &QToolButton::clicked, &Form_, &QWidget::close);
}

QToolButton* TSkinCaptionBar::AddButton(const QString& AText, const QString& AHint) {
  return MakeSkinCaptionButton(this, AText, AHint);
}

void TSkinCaptionBar::mousePressEvent(QMouseEvent* AEvent) {
  // A maximised window is not moved by dragging; that press and other buttons go to the base
  // handler.
  if (AEvent->button() == Qt::LeftButton && Form_.windowHandle() != nullptr &&
      !Form_.isMaximized()) {
    Form_.windowHandle()->startSystemMove();
    return;
  }
  QWidget::mousePressEvent(AEvent);
}

void TSkinCaptionBar::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  // Only the left button toggles; other double-clicks are dropped, not passed on.
  if (AEvent->button() == Qt::LeftButton) Form_.ToggleMaximized();
}
