#include "ui/skin/SkinMessage.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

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

bool TSkinMessage::Confirm(QWidget* AParent, const QString& AText) {
  return Show(AParent, TSkinMessageKind::Confirmation, QStringLiteral("Confirm"), AText);
}

void TSkinMessage::PlatformError(QWidget* AParent, const QString& ATitle, const QString& AText) {
  Show(AParent, TSkinMessageKind::PlatformError, ATitle, AText);
}

bool TSkinMessage::Show(QWidget* AParent, TSkinMessageKind AKind, const QString& ATitle,
                        const QString& AText) {
  if (Provider()) return Provider()(AKind, ATitle, AText);
  if (AKind == TSkinMessageKind::PlatformError) {
    QMessageBox::critical(AParent, ATitle, AText, QMessageBox::Ok);
    return true;
  }
  // The skinned box: the application's style sheet styles it through its object name.
  QMessageBox box(AParent);
  box.setObjectName(QStringLiteral("SkinMessage"));
  box.setWindowTitle(ATitle);
  box.setText(AText);
  if (AKind == TSkinMessageKind::Error) {
    box.setIcon(QMessageBox::Critical);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    return true;
  }
  box.setIcon(QMessageBox::Question);
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}
