/*
 * Shows Qt's non-native file dialog as a plain widget in the body of a modal TSkinDialog and runs
 * the frame's event loop. The file dialog's finished signal ends the frame with the same result
 * code.
 */
#include "ui/skin/SkinFileDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QVBoxLayout>

#include "ui/skin/SkinDialog.h"

QString SkinSaveFileName(QWidget* AParent, const QString& ATitle, const QStringList& AFileTypes,
                         const QString& ASuggestedPath) {
  TSkinDialog frame(AParent, ATitle, true);
  frame.setModal(true);
  // Owned by the frame's body, so it lives only as long as the stack frame; its selection is read
  // before returning.
  auto* dialog = new QFileDialog(frame.Body(), ATitle);
  // A plain widget inside the frame: its Save and Cancel end the frame's dialog.
  dialog->setWindowFlags(Qt::Widget);
  dialog->setObjectName(QStringLiteral("SaveContentDialog"));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setNameFilters(AFileTypes);
  if (!AFileTypes.isEmpty()) dialog->selectNameFilter(AFileTypes.front());
  dialog->setDirectory(QFileInfo(ASuggestedPath).absolutePath());
  dialog->selectFile(ASuggestedPath);
  QObject::connect(dialog, &QDialog::finished, &frame, &QDialog::done);
  auto* layout = new QVBoxLayout(frame.Body());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(dialog);
  frame.resize(720, 480);
  // Closing the frame from its caption bar rejects it, which also gives an empty result.
  if (frame.exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return QString();
  return dialog->selectedFiles().front();
}
