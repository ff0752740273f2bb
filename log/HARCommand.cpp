/*
 * Connects to the store, collects the row ids that the list's query gives for the search, exports
 * them through a read-only connection of the export's own, and disconnects.
 */
#include "log/HARCommand.h"

#include <QFile>
#include <vector>

#include "log/Database.h"
#include "log/HARExport.h"
#include "log/HTTPLogSearch.h"
#include "log/HTTPLogView.h"

std::size_t ExportHARCommand(const QString& ADatabaseDir, const QString& APath,
                             const QString& ASearch) {
  TDatabase database;
  database.SetDirectory(ADatabaseDir);
  database.Connect();
  const std::string file = QFile::encodeName(database.FileName()).toStdString();
  // Only a search needs the index caught up; the whole table needs none.
  if (!ASearch.isEmpty()) THTTPLogIndexer(file).CatchUp();
  THTTPLogView view;
  view.Search = ASearch;
  const THTTPLogQuery query = HTTPLogViewQuery(view);
  std::vector<int64_t> ids;
  {
    sqlite_util::TStatement st(database.Handle(), query.Sql);
    query.Bind(st.Get());
    while (st.Step()) ids.push_back(sqlite3_column_int64(st.Get(), 0));
  }
  ExportHARFile(database.FileName(), ids, APath);
  database.Disconnect();
  return ids.size();
}
