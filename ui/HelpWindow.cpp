/*
 * Offers help without a system viewer. HelpContents pulls caption and page pairs out of the
 * table-of-contents text. HelpViewerRegistered asks xdg-mime whether a default program opens
 * compiled help. THelpWindow shows the contents in a list and the pages in a QTextBrowser, whose
 * history enables Back and Forward. Clicking a contents item shows the page kept in its
 * Qt::UserRole data. Every page path is Folder_ followed directly by the page, so the folder needs
 * its trailing separator.
 */
#include "ui/HelpWindow.h"

#include <QFile>
#include <QHBoxLayout>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QSplitter>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
constexpr int kViewerQueryMs = 2000;
}  // namespace

// Pairs come back in text order. A Name param only counts when a Local param follows it with
// nothing but whitespace between. Values are taken raw, without decoding entities. Empty or
// unmatched text gives an empty list.
QList<QPair<QString, QString>> HelpContents(const QString& ATocText) {
  QList<QPair<QString, QString>> result;
  // Each entry: <param name="Name" value="..."><param name="Local" value="...">.
  static const QRegularExpression entry(
      QStringLiteral("<param\\s+name=\"Name\"\\s+value=\"([^\"]*)\"\\s*>\\s*"
                     "<param\\s+name=\"Local\"\\s+value=\"([^\"]*)\"\\s*>"),
      QRegularExpression::CaseInsensitiveOption);
  for (auto match = entry.globalMatch(ATocText); match.hasNext();) {
    const QRegularExpressionMatch m = match.next();
    result.append({m.captured(1), m.captured(2)});
  }
  return result;
}

// Without xdg-mime on the PATH, no viewer is assumed.
bool HelpViewerRegistered() {
  const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (query.isEmpty()) return false;
  QProcess process;
  process.start(query, {QStringLiteral("query"), QStringLiteral("default"),
                        QStringLiteral("application/vnd.ms-htmlhelp")});
  // A query that outlasts kViewerQueryMs is killed and then awaited again, so the process has
  // ended before it goes out of scope; it counts as no viewer.
  if (!process.waitForFinished(kViewerQueryMs)) {
    process.kill();
    process.waitForFinished(kViewerQueryMs);
    return false;
  }
  // Registered means xdg-mime exited with 0 and printed a non-blank answer.
  return process.exitCode() == 0 && !process.readAllStandardOutput().trimmed().isEmpty();
}

THelpWindow::THelpWindow(const QString& AFolder, const QString& APage, QWidget* AParent)
    : TSkinDialog(AParent, QStringLiteral("Vantrel Help"), true),
      Folder_(AFolder),
      Contents_(new QListWidget),
      Browser_(new QTextBrowser),
      BackButton_(new QToolButton),
      ForwardButton_(new QToolButton) {
  // The dialog deletes itself when closed, so any pointer kept to it must be able to notice that.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(900, 640);
  BackButton_->setText(QStringLiteral("Back"));
  ForwardButton_->setText(QStringLiteral("Forward"));
  BackButton_->setEnabled(false);
  ForwardButton_->setEnabled(false);
  // Relative links inside the pages resolve against the help folder.
  Browser_->setSearchPaths({AFolder});
  Browser_->setOpenExternalLinks(true);
  connect(BackButton_, &QToolButton::clicked, Browser_, &QTextBrowser::backward);
  connect(ForwardButton_, &QToolButton::clicked, Browser_, &QTextBrowser::forward);
  // The buttons start disabled and then follow the browser's history.
  connect(Browser_, &QTextBrowser::backwardAvailable, BackButton_, &QToolButton::setEnabled);
  connect(Browser_, &QTextBrowser::forwardAvailable, ForwardButton_, &QToolButton::setEnabled);

  // When toc.hhc is missing or unreadable, the contents list stays empty and the requested page
  // still shows.
  QFile toc(AFolder + QStringLiteral("toc.hhc"));
  if (toc.open(QIODevice::ReadOnly)) {
    for (const auto& [caption, page] : HelpContents(QString::fromUtf8(toc.readAll()))) {
      auto* item = new QListWidgetItem(caption, Contents_);
      item->setData(Qt::UserRole, page);
    }
  }
  connect(Contents_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* AItem) { ShowPage(AItem->data(Qt::UserRole).toString()); });

  auto* bar = new QHBoxLayout;
  bar->addWidget(BackButton_);
  bar->addWidget(ForwardButton_);
  bar->addStretch(1);
  auto* splitter = new QSplitter;
  splitter->addWidget(Contents_);
  splitter->addWidget(Browser_);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({200, 700});
  auto* layout = new QVBoxLayout(Body());
  layout->addLayout(bar);
  layout->addWidget(splitter, 1);
  ShowPage(APage);
}

void THelpWindow::ShowPage(const QString& APage) {
  // APage must be relative to Folder_; an absolute path would be appended to the folder.
  Browser_->setSource(QUrl::fromLocalFile(Folder_ + APage));
}
