/*
 * Reads the current row's stored request and drives two commands with it. Copy as cURL turns it
 * into a curl command aimed at a proxy address derived from the listener. Resend hands the
 * proxy-form bytes to TRequestResend, and a failure comes back through the queued ResendFailed
 * signal. Both actions run inside RunGuarded, so a thrown error such as the tunnel refusal becomes
 * an error box.
 */
#include "ui/RequestCommands.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <stdexcept>

#include "log/HTTPLogTable.h"
#include "proxy/NetAddress.h"
#include "record/RequestResend.h"
#include "ui/CurlCommand.h"
#include "ui/NotifyApplication.h"

namespace {

// A column value may come back as bytes or as text; text is narrowed to Latin-1.
QByteArray FieldBytes(const QVariant& AValue) {
  return AValue.typeId() == QMetaType::QByteArray ? AValue.toByteArray()
                                                  : AValue.toString().toLatin1();
}

// The port of "host:port", or 0.
int PortOf(const QString& AAddress) {
  // lastIndexOf skips the colons inside a bracketed IPv6 host, so "[::1]:8080" gives 8080. With no
  // colon the index is -1, and the whole text is parsed.
  return AAddress.mid(AAddress.lastIndexOf(u':') + 1).toInt();
}

// The host of "host:port".
std::string HostOf(const QString& AAddress) {
  // With no colon, left(-1) returns the whole text; brackets are kept, so "[::1]:8080" gives
  // "[::1]".
  return AAddress.left(AAddress.lastIndexOf(u':')).toStdString();
}

}  // namespace

QString ReplayProxyAddress(const QString& AListening) {
  const int port = PortOf(AListening);
  TNetAddress proxy;
  // A port of 0 or less, or a host ResendAddress cannot resolve, gives an empty result.
  if (port <= 0 || !ResendAddress(HostOf(AListening), port, proxy)) return {};
  // Only the host is replaced by the resolved proxy address; the port stays the listener's.
  return QString::fromStdString(BracketedHost(AddressText(proxy.Raw()))) +
         QStringLiteral(":%1").arg(port);
}

namespace {

void RefuseTunnel(const TStoredRequest& ARequest) {
  // Thrown rather than returned, so the caller's RunGuarded shows the text in the error box.
  if (IsTunnel(ARequest))
    throw std::runtime_error(
        "This row is a tunnel (CONNECT): its requests went through it encrypted and were not "
        "recorded, so there is no request to send again.");
}

}  // namespace

TRequestCommands::TRequestCommands(THTTPLogTable& ATable, QObject* AParent)
    : QObject(AParent), Table_(ATable) {
  CopyAsCurlMenu_ = new QAction(QStringLiteral("Copy as c&URL"), this);
  CopyAsCurlMenu_->setObjectName(QStringLiteral("CopyAsCurlMenu"));
  ResendRequestMenu_ = new QAction(QStringLiteral("&Resend Request"), this);
  ResendRequestMenu_->setObjectName(QStringLiteral("ResendRequestMenu"));
  ResendRequestMenu_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  // Stays disabled until SetServerRunning(true), because at first there is no proxy to send
  // through.
  ResendRequestMenu_->setEnabled(false);
  // Each click runs inside RunGuarded, so an exception from the table or the tunnel check is shown
  // instead of leaving the slot.
  connect(CopyAsCurlMenu_, &QAction::triggered, this,
          [this] { TNotifyApplication::RunGuarded([this] { CopyAsCurlMenuClick(); }); });
  connect(ResendRequestMenu_, &QAction::triggered, this,
          [this] { TNotifyApplication::RunGuarded([this] { ResendRequestMenuClick(); }); });
}

TRequestCommands::~TRequestCommands() {
  // Sends in flight end now; their reports, queued to this object, go with it.
  Resend_.Abort();
}

void TRequestCommands::SetServerRunning(bool ARunning) {
  ResendRequestMenu_->setEnabled(ARunning);
}

TStoredRequest TRequestCommands::CurrentRequest() const {
  // With no open table or no current row, the result is a default request; its empty URL makes
  // both commands return without acting.
  if (!Table_.Active() || Table_.RowNumber() < 0) return {};
  TStoredRequest request;
  // The method is read from the HTTP column.
  request.Method = FieldBytes(Table_.CurrentValue(THTTPLogColumn::HTTP));
  request.URL = FieldBytes(Table_.CurrentValue(THTTPLogColumn::URL));
  request.Header = FieldBytes(Table_.CurrentValue(THTTPLogColumn::RequestHeader));
  request.Body = FieldBytes(Table_.CurrentValue(THTTPLogColumn::PostParameters));
  return request;
}

void TRequestCommands::CopyAsCurlMenuClick() {
  const TStoredRequest request = CurrentRequest();
  if (request.URL.isEmpty()) return;
  RefuseTunnel(request);
  // ProxyAddress may be unset; an empty listener then gives an empty proxy part.
  QGuiApplication::clipboard()->setText(
      CurlCommand(request, ReplayProxyAddress(ProxyAddress ? ProxyAddress() : QString())));
}

void TRequestCommands::ResendRequestMenuClick() {
  const QString address = ProxyAddress ? ProxyAddress() : QString();
  // The enabled state is checked again because the public slot can be called directly, not only
  // through the action.
  if (address.isEmpty() || !ResendRequestMenu_->isEnabled()) return;
  const TStoredRequest request = CurrentRequest();
  if (request.URL.isEmpty()) return;
  RefuseTunnel(request);
  // The destructor waits for every send, so the report always finds this object.
  Resend_.Start(ProxyRequestBytes(request), HostOf(address), PortOf(address),
                [this](const std::string& AError) {
                  // An empty error means the send succeeded, so only failures are reported.
                  if (AError.empty()) return;
                  const QString message = QString::fromStdString(AError);
                  // The callback runs outside the GUI thread, so the emit is queued to this
                  // object's thread.
                  QMetaObject::invokeMethod(
                      this, [this, message] { emit ResendFailed(message); }, Qt::QueuedConnection);
                });
}
