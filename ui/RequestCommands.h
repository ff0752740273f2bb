#pragma once
// TRequestCommands: the row commands that replay the selected request, as actions the Edit menu
// and the list's context menu share: "Copy as cURL" (a bash command on the clipboard, with -x
// pointing at Vantrel while the server runs) and "Resend Request" (Ctrl+R; sends the request
// again through the running proxy, off the GUI thread, so the new row comes in through
// recording). Resend is enabled only while the server runs. A failure is shown by the
// application's error report (a tunnel row) or reported by ResendFailed. GUI thread only.
#include <QObject>
#include <QString>
#include <functional>

#include "record/RequestReplay.h"
#include "record/RequestResend.h"

class QAction;
class THTTPLogTable;

// Where a command run on this machine reaches a proxy listening at AListening ("host:port", IPv6
// in brackets), as "host:port" for curl's -x: a wildcard listener through the loopback address
// of its family, any other at its own address. Empty when there is none.
QString ReplayProxyAddress(const QString& AListening);

class TRequestCommands : public QObject {
  Q_OBJECT
 public:
  TRequestCommands(THTTPLogTable& ATable, QObject* AParent);
  ~TRequestCommands() override;

  QAction* CopyAsCurlMenu() const { return CopyAsCurlMenu_; }
  QAction* ResendRequestMenu() const { return ResendRequestMenu_; }

  // Where the proxy listens ("127.0.0.1:1080"), empty while it is stopped; set by the window.
  std::function<QString()> ProxyAddress;
  // Follows the server's state: Resend is enabled only while it runs.
  void SetServerRunning(bool ARunning);

  // The current row's request; empty when there is no current row.
  TStoredRequest CurrentRequest() const;
  int ResendsInFlight() const { return Resend_.InFlight(); }

 public slots:
  void CopyAsCurlMenuClick();
  void ResendRequestMenuClick();

 signals:
  // A resend failed (the proxy stopped meanwhile, for example); AMessage says what happened.
  void ResendFailed(const QString& AMessage);

 private:
  THTTPLogTable& Table_;
  QAction* CopyAsCurlMenu_;
  QAction* ResendRequestMenu_;
  TRequestResend Resend_;
};
