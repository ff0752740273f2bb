/*
 * Builds and drives the list's view controls: the search box in the tool bar, three labels and a
 * button in the status bar, and the Export HAR menu item. A key press restarts a single-shot timer
 * whose timeout calls SetSearch; SetSearch, the host-rule methods and the RowsCompleted handler
 * refresh the status bar and emit ViewChanged so the window recounts. UpdateStatus also runs at
 * construction and once a second from IndexPoll_, to follow the search index the writer thread
 * fills. The slots started by the timer, the button and the menu item run inside
 * TNotifyApplication::RunGuarded.
 */
#include "ui/ViewControl.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>
#include <stdexcept>

#include "log/HTTPLogTable.h"
#include "ui/HARExportDialog.h"
#include "ui/NotifyApplication.h"
#include "ui/TrafficListModel.h"

namespace {

// Past this many rows behind, the status bar shows the index catching up (a few rows behind is
// the normal state while recording).
constexpr int64_t kShownBacklog = 500;

// Plural(1, "match", "matches") gives "1 match"; 0 or 2 use the plural.
QString Plural(long long ACount, const char* AOne, const char* AMany) {
  return QStringLiteral("%1 %2").arg(ACount).arg(QLatin1String(ACount == 1 ? AOne : AMany));
}

}  // namespace

TViewControl::TViewControl(THTTPLogTable& ATable, QTableView& AGrid, QMenu& AOrderByMenu,
                           QWidget& AToolBar, QStatusBar& AStatusBar, QMenu& AFileMenu,
                           QAction* ABeforeItem, QWidget* AWindow)
    : QObject(AWindow), Table_(ATable), Grid_(AGrid), OrderByMenu_(AOrderByMenu), Window_(AWindow) {
  SearchBox_ = new QLineEdit(&AToolBar);
  SearchBox_->setObjectName(QStringLiteral("SearchSkinEdit"));
  SearchBox_->setPlaceholderText(QStringLiteral("Search (Ctrl+F)"));
  SearchBox_->setToolTip(
      QStringLiteral("Rows whose URL, headers, POST data or text body hold this text"));
  SearchBox_->setClearButtonEnabled(true);
  SearchBox_->setFixedWidth(220);
  // eventFilter takes the box's Escape key.
  SearchBox_->installEventFilter(this);
  // With a layout that is not a box layout, the box is only parented to the tool bar and is not
  // laid out.
  if (auto* layout = qobject_cast<QBoxLayout*>(AToolBar.layout())) {
    layout->addWidget(SearchBox_);
    layout->addSpacing(4);
  }
  auto* find = new QShortcut(QKeySequence::Find, AWindow);
  connect(find, &QShortcut::activated, SearchBox_, [this] {
    SearchBox_->setFocus(Qt::ShortcutFocusReason);
    SearchBox_->selectAll();
  });
  SearchDelay_.setSingleShot(true);
  SearchDelay_.setInterval(kSearchDelayMs);
  // Each key restarts the 60 ms wait, so the search runs once typing pauses.
  connect(SearchBox_, &QLineEdit::textChanged, this, [this] { SearchDelay_.start(); });
  connect(&SearchDelay_, &QTimer::timeout, this,
          [this] { TNotifyApplication::RunGuarded([this] { SetSearch(SearchBox_->text()); }); });

  SearchStatus_ = new QLabel(&AStatusBar);
  SearchStatus_->setObjectName(QStringLiteral("SearchStatus"));
  HostStatus_ = new QLabel(&AStatusBar);
  HostStatus_->setObjectName(QStringLiteral("HostStatus"));
  ClearHost_ = new QToolButton(&AStatusBar);
  ClearHost_->setObjectName(QStringLiteral("ClearHostButton"));
  ClearHost_->setText(QStringLiteral("Show All Hosts"));
  ClearHost_->setToolTip(QStringLiteral("Clear the host rule"));
  ClearHost_->setAutoRaise(true);
  connect(ClearHost_, &QToolButton::clicked, this,
          [this] { TNotifyApplication::RunGuarded([this] { ClearHostRule(); }); });
  IndexStatus_ = new QLabel(&AStatusBar);
  IndexStatus_->setObjectName(QStringLiteral("IndexStatus"));
  AStatusBar.addWidget(SearchStatus_);
  AStatusBar.addWidget(HostStatus_);
  AStatusBar.addWidget(ClearHost_);
  AStatusBar.addWidget(IndexStatus_);

  ExportHARMenu_ = new QAction(QStringLiteral("Export &HAR..."), &AFileMenu);
  AFileMenu.insertAction(ABeforeItem, ExportHARMenu_);
  connect(ExportHARMenu_, &QAction::triggered, this,
          [this] { TNotifyApplication::RunGuarded([this] { ExportHAR(); }); });

  // A search with many matches shows its first screen at once; the count follows.
  THTTPLogTwoGoes twoGoes;
  // With this on, RowsCompleted arrives once the rows are all counted, and the match count is
  // shown again then.
  twoGoes.On = true;
  Table_.SetTwoGoes(twoGoes);
  connect(&Table_, &THTTPLogTable::RowsCompleted, this, [this] {
    UpdateStatus();
    emit ViewChanged();
  });

  // The index is filled by the writer thread; here it is only watched.
  IndexPoll_.setInterval(1000);
  connect(&IndexPoll_, &QTimer::timeout, this, &TViewControl::UpdateStatus);
  IndexPoll_.start();
  // ShowOrder and UpdateStatus run last, so the first order and status are shown before any
  // change.
  Grid_.horizontalHeader()->setSortIndicatorShown(true);
  ShowOrder();
  UpdateStatus();
}

bool TViewControl::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == SearchBox_ && AEvent->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Escape) {
    SearchBox_->clear();
    // clear() fires textChanged, which starts the timer; stopping it prevents a second, delayed
    // search.
    SearchDelay_.stop();
    TNotifyApplication::RunGuarded([this] { SetSearch(QString()); });
    // Returning true keeps Escape from reaching the window.
    return true;
  }
  return QObject::eventFilter(AWatched, AEvent);
}

void TViewControl::SetSearch(const QString& AText) {
  SearchDelay_.stop();
  if (SearchBox_->text() != AText) {
    // The blocker keeps this programmatic change from restarting the search timer.
    const QSignalBlocker quiet(SearchBox_);
    SearchBox_->setText(AText);
  }
  // Unchanged text leaves the status bar and ViewChanged alone.
  if (AText == Table_.Search()) return;
  Table_.SetSearch(AText);
  UpdateStatus();
  emit ViewChanged();
}

void TViewControl::TitleClick(int AColumn) {
  if (AColumn < 0 || AColumn >= Grid_.model()->columnCount()) return;
  THTTPLogOrder order;
  order.Column = THTTPLogTableModel::Field(AColumn);
  const THTTPLogOrder current = Table_.Order();
  // A second click on Size gives descending then ascending; a first click on URL gives ascending.
  if (current.Column == order.Column) {
    order.Descending = !current.Descending;
  } else {
    // Longest and largest first, as Order By gives them; everything else from the start.
    order.Descending =
        order.Column == THTTPLogColumn::Elapsed || order.Column == THTTPLogColumn::ContentLength;
  }
  Table_.SetOrder(order);
  // The list returns to its first row only when the table is open.
  if (Table_.Active()) Table_.MoveToFirst();
  ShowOrder();
}

void TViewControl::ShowOrder() {
  const THTTPLogOrder order = Table_.Order();
  // A column that matches no list column leaves the header's arrow where it was.
  for (int column = 0; column < Grid_.model()->columnCount(); ++column) {
    if (THTTPLogTableModel::Field(column) == order.Column) {
      Grid_.horizontalHeader()->setSortIndicator(
          column, order.Descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
  }
  // Order By checks its item for the column in force, whichever way it runs.
  for (QAction* item : OrderByMenu_.actions()) {
    THTTPLogOrder named;
    // Each item's data holds an order name; an item whose name does not parse is unchecked.
    item->setChecked(HTTPLogOrderOfName(item->data().toString(), &named) &&
                     named.Column == order.Column);
  }
}

void TViewControl::SetHostRule(bool AOnly) {
  const QByteArray host = HTTPLogHostOfURL(Table_.CurrentValue(THTTPLogColumn::URL).toByteArray());
  // A row without a host throws and leaves the rule as it was.
  if (host.isEmpty()) throw std::runtime_error("The selected row names no host");
  Table_.SetHostRule({host, AOnly});
  UpdateStatus();
  emit ViewChanged();
}

void TViewControl::OnlyThisHost() {
  SetHostRule(true);
}

void TViewControl::HideThisHost() {
  SetHostRule(false);
}

void TViewControl::ClearHostRule() {
  // An empty rule shows every host.
  Table_.SetHostRule({});
  UpdateStatus();
  emit ViewChanged();
}

void TViewControl::ExportHAR() {
  if (!Table_.Active()) throw std::runtime_error("The traffic log is not open");
  const QString folder = HARFolder_.isEmpty() ? QDir::homePath() : HARFolder_;
  // Without HARPathDialog the path is empty and nothing is exported; the suggestion is vantrel.har
  // in the last export folder, or the home folder the first time.
  const QString path =
      HARPathDialog ? HARPathDialog(folder + QStringLiteral("/vantrel.har")) : QString();
  if (path.isEmpty()) return;
  // FinishRows runs before RowIds is read; the export is given the database's file name and the
  // path.
  Table_.FinishRows();
  RunHARExport(Window_, Table_.Database().FileName(), Table_.RowIds(), path);
  // The folder is kept only when the export returned without throwing.
  HARFolder_ = QFileInfo(path).absolutePath();
}

void TViewControl::UpdateStatus() {
  const bool active = Table_.Active();
  httplog_search::TProgress progress;
  if (active) {
    try {
      // A failed read leaves the default progress.
      progress = Table_.SearchProgress();
    } catch (const std::exception&) {
      // A busy file: the next look tells.
    }
  }
  if (active && !Table_.Search().isEmpty()) {
    QString text = Plural(Table_.RecordCount(), "match", "matches");
    // Only one note is added, in this order: still counting, a read error, a short query,
    // unindexed rows.
    if (!Table_.RowsComplete()) {
      text = QStringLiteral("%1+ matches (counting)").arg(Table_.RecordCount());
    } else if (!Table_.RowsError().isEmpty()) {
      text += QStringLiteral(" shown; the rest could not be read: ") + Table_.RowsError();
    } else if (Table_.Search().size() < httplog_search::kMinIndexedQuery) {
      text += QStringLiteral(" (URL only: type 3 characters to search everything)");
    } else if (progress.Missing() > 0) {
      text += QStringLiteral(" (%1 not indexed yet: matched by URL only)")
                  .arg(Plural(progress.Missing(), "row", "rows"));
    }
    SearchStatus_->setText(text);
    SearchStatus_->show();
  } else {
    SearchStatus_->clear();
    SearchStatus_->hide();
  }
  const THTTPLogHostRule rule = Table_.HostRule();
  HostStatus_->setVisible(rule.Active());
  ClearHost_->setVisible(rule.Active());
  if (rule.Active()) {
    HostStatus_->setText(
        (rule.Only ? QStringLiteral("Only host %1") : QStringLiteral("Hiding host %1"))
            .arg(QString::fromLatin1(rule.Host)));
  }
  // The backlog shows only past 500 rows.
  const bool indexing = active && progress.Missing() > kShownBacklog;
  IndexStatus_->setVisible(indexing);
  if (indexing) {
    IndexStatus_->setText(
        QStringLiteral("Indexing for search: %1%")
            .arg(progress.LastRowId > 0 ? progress.IndexedTo * 100 / progress.LastRowId : 0));
  }
}
