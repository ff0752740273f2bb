#include "ui/detail/DetailPages.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTableView>
#include <QVBoxLayout>

#include "log/HTTPLogTable.h"

TDetailPages::TDetailPages(THTTPLogTable& ATable, QWidget* AParent) : QTabWidget(AParent) {
  (void)ATable;
  addTab(new QTableView(this), QStringLiteral("Summary"));
  addTab(new QPlainTextEdit(this), QStringLiteral("Request Header"));
  addTab(new QPlainTextEdit(this), QStringLiteral("Response Header"));
  addTab(new QPlainTextEdit(this), QStringLiteral("POST Data"));
  auto* content = new QWidget(this);
  auto* layout = new QVBoxLayout(content);
  auto* caption = new QLabel(content);
  caption->setObjectName(QStringLiteral("PanelCaption"));
  caption->setFixedHeight(21);
  layout->addWidget(caption);
  layout->addStretch(1);
  addTab(content, QStringLiteral("Content"));
  setCurrentIndex(0);
}

TDetailPages::~TDetailPages() = default;

bool TDetailPages::CreateContentViewers() {
  return false;
}

void TDetailPages::SetAppDir(const QString& AAppDir) {
  (void)AAppDir;
}

void TDetailPages::HTTPLogTableAfterScroll() {}
