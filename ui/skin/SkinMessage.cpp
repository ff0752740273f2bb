#include "ui/skin/SkinMessage.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <utility>

#include "ui/skin/SkinForm.h"

namespace {
TSkinMessage::TAnswerProvider& Provider() {
  static TSkinMessage::TAnswerProvider provider;
  return provider;
}
}  // namespace

TSkinMessage::TAnswerProvider TSkinMessage::SetAnswerProvider(TAnswerProvider AProvider) {
  return std::exchange(Provider(), std::move(AProvider));
}

void TSkinMessage::Error(QWidget* AParent, const QString& AText) {
  Show(AParent, TSkinMessageKind::Error, QStringLiteral("Error"), AText);
}

void TSkinMessage::Information(QWidget* AParent, const QString& AText) {
  Show(AParent, TSkinMessageKind::Information, QStringLiteral("Vantrel"), AText);
}

bool TSkinMessage::Confirm(QWidget* AParent, const QString& AText) {
  return Show(AParent, TSkinMessageKind::Confirmation, QStringLiteral("Confirm"), AText);
}

void TSkinMessage::PlatformError(QWidget* AParent, const QString& ATitle, const QString& AText) {
  Show(AParent, TSkinMessageKind::PlatformError, ATitle, AText);
}

namespace {

// The skinned box: a frameless dialog with a caption bar like the main window's (title and a
// close button; drag it to move), so it looks the same with or without a window manager.
class TSkinMessageBox : public QDialog {
 public:
  TSkinMessageBox(QWidget* AParent, TSkinMessageKind AKind, const QString& ATitle,
                  const QString& AText)
      : QDialog(AParent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("SkinMessage"));
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(ATitle);
    setModal(true);
    auto* caption = new QWidget(this);
    caption->setObjectName(QStringLiteral("SkinCaptionBar"));
    caption->setAttribute(Qt::WA_StyledBackground);
    caption->setFixedHeight(TSkinCaptionBar::kHeight);
    caption->installEventFilter(this);
    Caption_ = caption;
    auto* title = new QLabel(ATitle, caption);
    title->setObjectName(QStringLiteral("SkinCaptionTitle"));
    auto* close = new QToolButton(caption);
    close->setObjectName(QStringLiteral("SkinCaptionButton"));
    close->setProperty("closeButton", true);
    close->setText(QStringLiteral("\u2715"));
    close->setToolTip(QStringLiteral("Close"));
    close->setFocusPolicy(Qt::NoFocus);
    close->setAutoRaise(true);
    close->setFixedHeight(TSkinCaptionBar::kHeight);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    auto* captionLayout = new QHBoxLayout(caption);
    captionLayout->setContentsMargins(8, 0, 0, 0);
    captionLayout->addWidget(title, 1);
    captionLayout->addWidget(close);

    auto* icon = new QLabel(this);
    const QStyle::StandardPixmap picture =
        AKind == TSkinMessageKind::Error         ? QStyle::SP_MessageBoxCritical
        : AKind == TSkinMessageKind::Information ? QStyle::SP_MessageBoxInformation
                                                 : QStyle::SP_MessageBoxQuestion;
    icon->setPixmap(style()->standardIcon(picture).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel(AText, this);
    text->setObjectName(QStringLiteral("SkinMessageText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setMinimumWidth(260);
    auto* buttons = new QDialogButtonBox(this);
    if (AKind != TSkinMessageKind::Confirmation) {
      QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
      ok->setDefault(true);
    } else {
      QPushButton* yes = buttons->addButton(QDialogButtonBox::Yes);
      buttons->addButton(QDialogButtonBox::No);
      yes->setDefault(true);
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(14, 14, 14, 6);
    body->setSpacing(12);
    body->addWidget(icon);
    body->addWidget(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(TSkinForm::kBorder, TSkinForm::kBorder, TSkinForm::kBorder,
                               TSkinForm::kBorder + 8);
    layout->setSpacing(0);
    layout->addWidget(caption);
    layout->addLayout(body);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(14, 6, 14, 0);
    buttonRow->addWidget(buttons);
    layout->addLayout(buttonRow);
  }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    // Dragging the caption bar moves the box, as on the main window.
    if (AWatched == Caption_ && AEvent->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(AEvent)->button() == Qt::LeftButton && windowHandle()) {
      windowHandle()->startSystemMove();
      return true;
    }
    return QDialog::eventFilter(AWatched, AEvent);
  }

 private:
  QWidget* Caption_ = nullptr;
};

}  // namespace

bool TSkinMessage::Show(QWidget* AParent, TSkinMessageKind AKind, const QString& ATitle,
                        const QString& AText) {
  if (Provider()) return Provider()(AKind, ATitle, AText);
  if (AKind == TSkinMessageKind::PlatformError) {
    QMessageBox::critical(AParent, ATitle, AText, QMessageBox::Ok);
    return true;
  }
  // Escape rejects: No for a confirmation, OK (the only answer) for any other box.
  TSkinMessageBox box(AParent, AKind, ATitle, AText);
  const bool accepted = box.exec() == QDialog::Accepted;
  return AKind != TSkinMessageKind::Confirmation || accepted;
}
