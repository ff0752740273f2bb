// HAR export of a fixture view: the entries' contents, the order, cancelling, the command line,
// and the whole file checked by har-validator (installed with npm into the build folder).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <array>
#include <optional>

#include "LogTestSupport.h"
#include "log/HARExport.h"

namespace {

// HTTPLogRowOf turns the document into a row under the default content limit; the notes it
// collects are not checked here.
void Insert(TWriteHTTPLogTable& AWriter, TTrafficDocument ADocument) {
  THTTPLogRow row;
  std::vector<QString> notes;
  HTTPLogRowOf(ADocument, kDefaultMaxContent, row, notes);
  AWriter.Insert(row);
}

// Rows 1..3: a gzip page with a query string and cookies, a POST of binary bytes answered by a
// picture, a tunnel.
void Seed(TWriteHTTPLogTable& AWriter) {
  TTrafficDocument page;
  page.HTTP = "GET";
  // The query has a '+', a percent-encoded UTF-8 letter, a key without a value and a fragment; the
  // export must give "a b", "é" and a "flag" pair.
  page.URL = "http://shop.example/find?q=a+b&x=%C3%A9&flag#top";
  page.DateTime = kSeedTime;
  // Elapsed is set without Timings, so the export shows it as the wait and as the total time.
  page.Elapsed = 42;
  // Header bytes as sent: one value in Latin-1, one in UTF-8.
  page.RequestHeader =
      "Host: shop.example\r\nCookie: sid=abc; theme=dark\r\nX-Latin: Caf\xe9\r\nX-Utf: "
      "Caf\xc3\xa9\r\n";
  page.ResponseHeader =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Encoding: "
      "gzip\r\nSet-Cookie: seen=1; Path=/\r\n";
  page.ContentType = "text/html; charset=utf-8";
  page.ContentEncoding = "gzip";
  // The body is gzip-compressed, so the export has to inflate it; the quotes, newline and tab test
  // JSON escaping.
  page.Content = MakeGzip("<p>Caf\xc3\xa9 \"quoted\"\n\ttab</p>");
  page.StatusCode = 200;
  TTrafficDocument upload;
  upload.HTTP = "POST";
  upload.URL = "http://api.example/upload";
  upload.DateTime = kSeedTime.addMSecs(1500);
  upload.RequestHeader = "Host: api.example\r\nContent-Type: application/octet-stream\r\n";
  // These are binary bytes with an explicit length; the export gives them base64-encoded as the
  // postData text.
  upload.PostParameters = QByteArray("\x01\xff\xfe binary", 10);
  upload.ResponseHeader = "HTTP/1.1 201 Created\r\nContent-Type: image/png\r\nLocation: /u/1\r\n";
  upload.ContentType = "image/png";
  // The length is given because of the zero byte; this body is exported with encoding "base64".
  upload.Content = QByteArray("\x89PNG\r\n\x1a\n\x00\x01", 10);
  upload.StatusCode = 201;
  upload.Timings = TTrafficDocument::TTimings{0, -1, -1, -1, 1, 20, 3};  // a reused connection
  TTrafficDocument tunnel;
  tunnel.HTTP = "CONNECT";
  tunnel.URL = "secure.example:443";
  tunnel.DateTime = kSeedTime.addSecs(3);
  tunnel.RequestHeader = "Host: secure.example:443\r\n";
  // A tunnel keeps no body and has no status, stored as -1.
  tunnel.StoreContent = false;
  tunnel.StatusCode = -1;
  // The insert order fixes the row ids that the tests pass: page 1, upload 2, tunnel 3.
  for (TTrafficDocument* document : {&page, &upload, &tunnel}) Insert(AWriter, *document);
}

// Members start in declaration order, so Database exists before Writer is built on it, and Dir
// before the constructor puts the database under its path.
struct THARStore {
  QTemporaryDir Dir;
  TDatabase Database;
  TWriteHTTPLogTable Writer{Database};
  THARStore() {
    Database.SetDirectory(Dir.path() + QStringLiteral("/Database"));
    Database.Connect();
    Writer.Open();
    Seed(Writer);
  }
  QString Path(const char* AName) const { return Dir.filePath(QString::fromLatin1(AName)); }
};

// On a missing file or bad JSON the EXPECTs record the failure, and an empty object comes back so
// the test can go on.
QJsonObject ReadLog(const QString& APath) {
  QFile file(APath);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << qPrintable(error.errorString());
  return document.object().value(QStringLiteral("log")).toObject();
}

// Returns the first pair with that name, or an empty object, which callers use to detect a missing
// name.
QJsonObject Find(const QJsonArray& APairs, const char* AName) {
  for (const QJsonValue& pair : APairs) {
    if (pair[QStringLiteral("name")].toString() == QLatin1String(AName)) return pair.toObject();
  }
  return QJsonObject();
}

TEST(HAR, EntriesCarryTheRowsInTheGivenOrder) {
  THARStore store;
  const QString path = store.Path("view.har");
  // Ids 3, 1, 2 must give the tunnel, the page and the upload in that order, not in id order.
  ASSERT_TRUE(ExportHARFile(store.Database.FileName(), {3, 1, 2}, path));
  const QJsonObject log = ReadLog(path);
  EXPECT_EQ(log[QStringLiteral("version")].toString(), QStringLiteral("1.2"));
  EXPECT_EQ(log[QStringLiteral("creator")][QStringLiteral("name")].toString(),
            QStringLiteral("Vantrel"));
  const QJsonArray entries = log[QStringLiteral("entries")].toArray();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0][QStringLiteral("request")][QStringLiteral("method")].toString(),
            QStringLiteral("CONNECT"));

  const QJsonObject page = entries[1].toObject();
  const QString started = page[QStringLiteral("startedDateTime")].toString();
  // The start time must be ISO 8601 with milliseconds and a zone, either Z or an offset.
  EXPECT_TRUE(QRegularExpression(
                  QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"))
                  .match(started)
                  .hasMatch())
      << qPrintable(started);
  EXPECT_EQ(QDateTime::fromString(started, Qt::ISODateWithMs), kSeedTime);
  EXPECT_EQ(page[QStringLiteral("time")].toInt(), 42);
  EXPECT_EQ(page[QStringLiteral("timings")][QStringLiteral("wait")].toInt(), 42);
  const QJsonObject request = page[QStringLiteral("request")].toObject();
  const QJsonArray query = request[QStringLiteral("queryString")].toArray();
  EXPECT_EQ(Find(query, "q")[QStringLiteral("value")].toString(), QStringLiteral("a b"));
  EXPECT_EQ(Find(query, "x")[QStringLiteral("value")].toString(), QStringLiteral("\u00e9"));
  EXPECT_FALSE(Find(query, "flag").isEmpty());
  EXPECT_EQ(Find(request[QStringLiteral("cookies")].toArray(), "theme")[QStringLiteral("value")]
                .toString(),
            QStringLiteral("dark"));
  EXPECT_EQ(Find(request[QStringLiteral("headers")].toArray(), "Host")[QStringLiteral("value")]
                .toString(),
            QStringLiteral("shop.example"));
  // The Latin-1 and the UTF-8 header bytes must both come out as the same text.
  for (const char* name : {"X-Latin", "X-Utf"}) {
    EXPECT_EQ(Find(request[QStringLiteral("headers")].toArray(), name)[QStringLiteral("value")]
                  .toString(),
              QStringLiteral("Caf\u00e9"))
        << name;
  }
  const QJsonObject response = page[QStringLiteral("response")].toObject();
  EXPECT_EQ(response[QStringLiteral("status")].toInt(), 200);
  EXPECT_EQ(response[QStringLiteral("statusText")].toString(), QStringLiteral("OK"));
  EXPECT_EQ(Find(response[QStringLiteral("cookies")].toArray(), "seen")[QStringLiteral("value")]
                .toString(),
            QStringLiteral("1"));
  const QJsonObject content = response[QStringLiteral("content")].toObject();
  // The body as text, inflated, escapes undone by the JSON reader.
  EXPECT_EQ(content[QStringLiteral("text")].toString(),
            QString::fromUtf8("<p>Caf\xc3\xa9 \"quoted\"\n\ttab</p>"));
  // A text body carries no "encoding" key; only binary content is marked "base64".
  EXPECT_FALSE(content.contains(QStringLiteral("encoding")));

  const QJsonObject upload = entries[2].toObject();
  const QJsonObject post = upload[QStringLiteral("request")][QStringLiteral("postData")].toObject();
  EXPECT_EQ(post[QStringLiteral("mimeType")].toString(),
            QStringLiteral("application/octet-stream"));
  // The postData text is decoded as base64 to get back the ten posted bytes.
  EXPECT_EQ(QByteArray::fromBase64(post[QStringLiteral("text")].toString().toLatin1()),
            QByteArray("\x01\xff\xfe binary", 10));
  const QJsonObject picture =
      upload[QStringLiteral("response")][QStringLiteral("content")].toObject();
  EXPECT_EQ(picture[QStringLiteral("encoding")].toString(), QStringLiteral("base64"));
  EXPECT_EQ(QByteArray::fromBase64(picture[QStringLiteral("text")].toString().toLatin1()),
            QByteArray("\x89PNG\r\n\x1a\n\x00\x01", 10));
  // redirectURL is taken from the Location header as written, here a relative path.
  EXPECT_EQ(upload[QStringLiteral("response")][QStringLiteral("redirectURL")].toString(),
            QStringLiteral("/u/1"));
}

TEST(HAR, CancelledExportLeavesNoFile) {
  THARStore store;
  const QString path = store.Path("cancelled.har");
  std::size_t calls = 0;
  // The export stops at the first false return from the callback; here that comes on the second
  // call, and the file it had begun must not be left behind.
  EXPECT_FALSE(ExportHARFile(store.Database.FileName(), {1, 2, 3}, path, [&](std::size_t ADone) {
    ++calls;
    return ADone < 2;
  }));
  EXPECT_EQ(calls, 2u);
  EXPECT_FALSE(QFile::exists(path));
}

// har-validator in node; npm installs it once into the build folder.
QString HarValidatorFolder() {
  // The folder comes from a build-time definition, so the install survives between test runs.
  return QStringLiteral(VANTREL_NPM_TOOLS);
}

void ExpectValidHAR(const QString& APath) {
  const QString npm = QStandardPaths::findExecutable(QStringLiteral("npm"));
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  // GTEST_SKIP only returns from this helper; it is called last in its test, so nothing runs after
  // a skip.
  if (npm.isEmpty() || node.isEmpty()) {
    GTEST_SKIP() << "npm and node are not installed (scripts/setup.sh installs them): the HAR "
                    "file was not checked by har-validator";
  }
  const QString folder = HarValidatorFolder();
  // npm runs only when the package is missing, and its wait allows five minutes.
  if (!QFile::exists(folder + QStringLiteral("/node_modules/har-validator/package.json"))) {
    QDir().mkpath(folder);
    QProcess install;
    install.start(npm, {QStringLiteral("install"), QStringLiteral("--prefix"), folder,
                        QStringLiteral("--no-audit"), QStringLiteral("--no-fund"),
                        QStringLiteral("har-validator@5")});
    ASSERT_TRUE(install.waitForFinished(300000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
  }
  QProcess check;
  check.setWorkingDirectory(folder);
  // With -e, process.argv[1] is the HAR path passed after the script. The script exits 1 with the
  // errors on stderr, or prints "valid".
  check.start(node,
              {QStringLiteral("-e"),
               QStringLiteral("const v = require('har-validator');"
                              "const har = JSON.parse(require('fs').readFileSync(process.argv[1]));"
                              "v.har(har).then(() => console.log('valid')).catch(e => {"
                              "console.error(JSON.stringify(e.errors || e.message)); "
                              "process.exit(1); });"),
               APath});
  ASSERT_TRUE(check.waitForFinished(60000));
  EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString();
  EXPECT_EQ(check.readAllStandardOutput().trimmed(), QByteArray("valid"));
}

TEST(HAR, PassesHarValidator) {
  THARStore store;
  const QString path = store.Path("valid.har");
  ASSERT_TRUE(ExportHARFile(store.Database.FileName(), {1, 2, 3}, path));
  ExpectValidHAR(path);
}

// The stored phases as HAR has them: TLS inside connect as well as on its own, -1 only where HAR
// allows it, "time" their sum; a row stored without phases keeps its elapsed time as the wait.
TEST(HAR, TimingsFollowTheStoredPhases) {
  using TPhases = TTrafficDocument::TTimings;
  const struct {
    const char* Name;
    std::optional<TPhases> Phases;
    // blocked, dns, connect, ssl, send, wait, receive, then time
    std::array<int, 8> Expected;
  } cases[] = {
      {"new TLS connection", TPhases{1, 2, 3, 4, 5, 6, 7}, {1, 2, 7, 4, 5, 6, 7, 28}},
      {"reused connection", TPhases{0, -1, -1, -1, 1, 20, 3}, {0, -1, -1, -1, 1, 20, 3, 24}},
      {"failed at connect", TPhases{2, 5, -1, -1, -1, -1, -1}, {2, 5, -1, -1, 0, 0, 0, 7}},
      {"stored without phases", std::nullopt, {-1, -1, -1, -1, 0, 42, 0, 42}},
  };
  QTemporaryDir dir;
  TDatabase database;
  database.SetDirectory(dir.filePath(QStringLiteral("Database")));
  database.Connect();
  TWriteHTTPLogTable writer(database);
  writer.Open();
  std::vector<int64_t> ids;
  for (const auto& c : cases) {
    TTrafficDocument document;
    document.HTTP = "GET";
    document.URL = "https://timed.example/";
    document.DateTime = kSeedTime;
    document.Elapsed = 42;
    document.ResponseHeader = "HTTP/1.1 200 OK\r\n";
    document.StatusCode = 200;
    document.Timings = c.Phases;
    Insert(writer, document);
    // This relies on a fresh table giving ids 1, 2, 3 … in insert order.
    ids.push_back(static_cast<int64_t>(ids.size()) + 1);
  }
  const QString path = dir.filePath(QStringLiteral("timed.har"));
  ASSERT_TRUE(ExportHARFile(database.FileName(), ids, path));
  const QJsonArray entries = ReadLog(path)[QStringLiteral("entries")].toArray();
  ASSERT_EQ(entries.size(), static_cast<qsizetype>(std::size(cases)));
  const char* const names[] = {"blocked", "dns", "connect", "ssl", "send", "wait", "receive"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const QJsonObject timings = entries[i][QStringLiteral("timings")].toObject();
    for (std::size_t n = 0; n < std::size(names); ++n) {
      // With -99 as the default, a missing key fails the check instead of reading as 0.
      EXPECT_EQ(timings[QLatin1String(names[n])].toInt(-99), cases[i].Expected[n])
          << cases[i].Name << ": " << names[n];
    }
    EXPECT_EQ(entries[i][QStringLiteral("time")].toInt(-99), cases[i].Expected[7]) << cases[i].Name;
  }
}

TEST(HAR, CommandLineWritesTheTableOrTheSearchsRows) {
  QTemporaryDir appDir;
  {
    TDatabase database;
    database.SetDirectory(appDir.filePath(QStringLiteral("Database")));
    database.Connect();
    TWriteHTTPLogTable writer(database);
    writer.Open();
    Seed(writer);
  }
  const struct {
    QStringList Search;
    int Entries;
  } cases[] = {{{}, 3},
               {{QStringLiteral("--search"), QStringLiteral("CAFÉ")}, 1},
               {{QStringLiteral("--search"), QStringLiteral("nowhere")}, 0}};
  for (const auto& c : cases) {
    // Each case writes to the same path, replacing the previous export.
    const QString path = appDir.filePath(QStringLiteral("out.har"));
    QProcess program;
    program.start(QStringLiteral(VANTREL_PROXY_PROGRAM),
                  QStringList{QStringLiteral("--app-dir"), appDir.path(),
                              QStringLiteral("--export-har"), path} +
                      c.Search);
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_EQ(ReadLog(path)[QStringLiteral("entries")].toArray().size(), c.Entries)
        << qPrintable(c.Search.join(' '));
  }
}

}  // namespace
