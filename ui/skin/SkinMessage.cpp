/*
 * Shows the skinned message boxes, or routes them to a replaceable answer provider. Error,
 * Information, Confirm and PlatformError each fix a kind and a title and then call Show. Show asks
 * the provider when one is set and otherwise runs a modal TSkinMessageBox. The provider lives in
 * one function-local static shared by all calls, so a provider, once installed, answers every box
 * until it is replaced.
 */
#include "ui/skin/SkinMessage.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>

#include "ui/skin/SkinDialog.h"

namespace {
TSkinMessage::TAnswerProvider& Provider() {
  static TSkinMessage::TAnswerProvider provider;
  return provider;
}
}  // namespace

TSkinMessage::TAnswerProvider TSkinMessage::SetAnswerProvider(TAnswerProvider AProvider) {
  // std::exchange stores the new provider and returns the old one, so a test can put it back
  // afterwards.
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

// The skinned box: the window's own frame (TSkinDialog), an icon for its kind, the text and the
// buttons asked for.
class TSkinMessageBox : public TSkinDialog {
 public:
  TSkinMessageBox(QWidget* AParent, TSkinMessageKind AKind, const QString& ATitle,
                  const QString& AText)
      : TSkinDialog(AParent, ATitle) {
    // The style sheet's #SkinMessage button rules select this object name, so renaming it drops
    // their look.
    setObjectName(QStringLiteral("SkinMessage"));
    setModal(true);
    auto* icon = new QLabel(Body());
    // Error and PlatformError both get the critical icon; only Information and Confirmation have
    // icons of their own.
    const QStyle::StandardPixmap picture =
        AKind == TSkinMessageKind::Information    ? QStyle::SP_MessageBoxInformation
        : AKind == TSkinMessageKind::Confirmation ? QStyle::SP_MessageBoxQuestion
                                                  : QStyle::SP_MessageBoxCritical;
    icon->setPixmap(style()->standardIcon(picture).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel(AText, Body());
    text->setObjectName(QStringLiteral("SkinMessageText"));
    text->setWordWrap(true);
    // Selectable text lets the user copy a message. The minimum width keeps short messages from
    // producing a narrow box.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setMinimumWidth(260);
    auto* buttons = new QDialogButtonBox(Body());
    if (AKind != TSkinMessageKind::Confirmation) {
      QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
      ok->setDefault(true);
      ok->setFocus();
    } else {
      // Every question here risks data on Yes: No is the default and has the focus, so Enter
      // (or Space) keeps what there is.
      QPushButton* yes = buttons->addButton(QDialogButtonBox::Yes);
      QPushButton* no = buttons->addButton(QDialogButtonBox::No);
      // Without this, Yes would become the default button whenever it got focus, for instance by
      // Tab, and Enter would then answer Yes.
      yes->setAutoDefault(false);
      no->setDefault(true);
      no->setFocus();
    }
    // Ok and Yes have the accept role and No has the reject role, so these two connections end the
    // dialog with the result that Show reads.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(14, 14, 14, 6);
    body->setSpacing(12);
    body->addWidget(icon);
    body->addWidget(text, 1);
    // The layout is installed on the dialog's body, and the text takes the stretch so the icon
    // keeps its size.
    auto* layout = new QVBoxLayout(Body());
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);
    layout->addLayout(body);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(14, 6, 14, 0);
    buttonRow->addWidget(buttons);
    layout->addLayout(buttonRow);
  }
};

}  // namespace

bool TSkinMessage::Show(QWidget* AParent, TSkinMessageKind AKind, const QString& ATitle,
                        const QString& AText) {
  // With a provider set, no window is built and its answer is returned as it is, even for error
  // boxes.
  if (Provider()) return Provider()(AKind, ATitle, AText);
  // Escape rejects: No for a confirmation, OK (the only answer) for any other box.
  TSkinMessageBox box(AParent, AKind, ATitle, AText);
  const bool accepted = box.exec() == QDialog::Accepted;
  // Only a confirmation reports the user's choice; every other kind returns true however it was
  // closed.
  return AKind != TSkinMessageKind::Confirmation || accepted;
}
