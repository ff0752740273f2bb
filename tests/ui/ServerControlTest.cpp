// Starting and stopping the proxy from the window, the port message, recording while running,
// and Reset Database with the proxy running.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTcpServer>
#include <QTest>

#include "LoopbackPeers.h"
#include "MainFormAccess.h"
#include "MainFormFixture.h"
#include "ui/TrafficListModel.h"
#include "ui/skin/SkinButton.h"

namespace {

// A stopped server shows image 0 and the Start texts, keeps the port edit enabled, and has an
// inactive proxy.
void ExpectStopped(TMainForm& AForm) {
  EXPECT_EQ(Parts(AForm).ServerButton()->ImageIndex(), 0);
  EXPECT_EQ(Parts(AForm).ServerButton()->text(), "Start Server");
  EXPECT_EQ(Parts(AForm).ServerMenu()->text(), "&Start Server");
  EXPECT_TRUE(Parts(AForm).PortSkinEdit()->isEnabled());
  EXPECT_FALSE(AForm.ProxyServer.Active());
}

// The binding count is asserted before front() is read, so front() is never called on an empty
// list. The ASSERT leaves only this helper, not the test that called it.
void ExpectRunning(TMainForm& AForm, int APort, const char* AAddress = "127.0.0.1") {
  EXPECT_EQ(Parts(AForm).ServerButton()->ImageIndex(), 1);
  EXPECT_EQ(Parts(AForm).ServerButton()->text(), "Stop Server");
  EXPECT_EQ(Parts(AForm).ServerMenu()->text(), "&Stop Server");
  EXPECT_FALSE(Parts(AForm).PortSkinEdit()->isEnabled());
  EXPECT_TRUE(AForm.ProxyServer.Active());
  ASSERT_EQ(AForm.ProxyServer.Bindings().size(), 1u);
  EXPECT_EQ(AForm.ProxyServer.Bindings().front().IP, AAddress);
  EXPECT_EQ(AForm.ProxyServer.Bindings().front().Port, APort);
}

// The start and stop paths are crossed on purpose: the button starts and the menu stops, then the
// menu starts on a second port. Both controls must drive the same state.
TEST_F(MainFormTest, StartAndStopFromButtonAndMenuKeepOneBindingOnTheNewPort) {
  StartWindow();
  ExpectStopped(*Form);
  const int first = FreePort();
  Parts(*Form).PortSkinEdit()->setText(QString::number(first));
  Parts(*Form).ServerButton()->click();
  ExpectRunning(*Form, first);
  Parts(*Form).ServerMenu()->trigger();
  ExpectStopped(*Form);

  const int second = FreePort();
  Parts(*Form).PortSkinEdit()->setText(QString::number(second));
  Parts(*Form).ServerMenu()->trigger();
  ExpectRunning(*Form, second);
  // Only the new port listens.
  QTcpServer probe;
  EXPECT_TRUE(probe.listen(QHostAddress::AnyIPv4, static_cast<quint16>(first)));
  probe.close();
  EXPECT_FALSE(probe.listen(QHostAddress::AnyIPv4, static_cast<quint16>(second)));
  Parts(*Form).ServerButton()->click();
  ExpectStopped(*Form);
  // The capture stays empty, which proves that no box was raised during the whole cycle.
  EXPECT_TRUE(Messages.empty());
}

TEST_F(MainFormTest, PortInUseShowsThePlatformMessageAndARetrySucceeds) {
  StartWindow();
  // Port 0 lets the system choose a free port. The holder then keeps that port busy, so the
  // proxy's start must fail.
  auto holder = std::make_unique<QTcpServer>();
  ASSERT_TRUE(holder->listen(QHostAddress::AnyIPv4, 0));
  const int port = holder->serverPort();
  Parts(*Form).PortSkinEdit()->setText(QString::number(port));
  Parts(*Form).ServerButton()->click();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Kind, TSkinMessageKind::PlatformError);
  EXPECT_EQ(Messages[0].Title, "Vantrel");
  EXPECT_EQ(Messages[0].Text, QStringLiteral("Port %1 is already in use!").arg(port));
  ExpectStopped(*Form);
  // Freeing the port lets the same typed port start on retry. The message count stays at 1 because
  // a successful start adds none.
  holder.reset();
  Parts(*Form).ServerButton()->click();
  ExpectRunning(*Form, port);
  EXPECT_EQ(Messages.size(), 1u);
}

// A port the system cannot have is called invalid, not busy; the server is not touched.
TEST_F(MainFormTest, InvalidPortSaysItIsInvalid) {
  // 0, 65536 and 99999 are all outside 1..65535. The message repeats the typed text as it was
  // entered, not a parsed number.
  StartWindow();
  for (const char* text : {"0", "65536", "99999"}) {
    // The capture is cleared on each pass, so every text must raise exactly one message.
    Messages.clear();
    Parts(*Form).PortSkinEdit()->setText(QString::fromLatin1(text));
    Parts(*Form).ServerButton()->click();
    ASSERT_EQ(Messages.size(), 1u) << text;
    EXPECT_EQ(Messages[0].Text, QStringLiteral("Port %1 is not a valid port number. Type a port "
                                               "from 1 to 65535.")
                                    .arg(QString::fromLatin1(text)));
    ExpectStopped(*Form);
  }
}

// Allow Remote Clients: all interfaces from the next start, shown in the status bar while on;
// the status bar names the listening address and the rows.
TEST_F(MainFormTest, AllowRemoteClientsListensOnAllInterfacesFromTheNextStart) {
  StartWindow();
  EXPECT_EQ(Form->ServerStatus()->text(), QStringLiteral("Server stopped"));
  EXPECT_TRUE(Form->RemoteStatus()->isHidden());
  const int port = FreePort();
  Parts(*Form).PortSkinEdit()->setText(QString::number(port));
  // Toggling the option while stopped shows the remote indicator at once. The wider binding takes
  // effect only at the next start.
  Parts(*Form).AllowRemoteClientsMenu()->trigger();
  EXPECT_TRUE(Parts(*Form).AllowRemoteClientsMenu()->isChecked());
  EXPECT_FALSE(Form->RemoteStatus()->isHidden());
  Parts(*Form).ServerButton()->click();
  ExpectRunning(*Form, port, "0.0.0.0");
  EXPECT_EQ(Form->ServerStatus()->text(), QStringLiteral("Listening on 0.0.0.0:%1").arg(port));
  Parts(*Form).ServerButton()->click();
  Parts(*Form).AllowRemoteClientsMenu()->trigger();
  EXPECT_TRUE(Form->RemoteStatus()->isHidden());
  Parts(*Form).ServerButton()->click();
  ExpectRunning(*Form, port);
  EXPECT_EQ(Form->ServerStatus()->text(), QStringLiteral("Listening on 127.0.0.1:%1").arg(port));
  Parts(*Form).ServerButton()->click();
}

TEST_F(MainFormTest, StartOpensTheLogWhenDisconnectedAndRelayedDocumentsShowAfterRefresh) {
  StartWindow();
  // Disconnecting first makes the start itself reconnect the database and open the log table
  // read-only.
  Form->Database.Disconnect();
  ASSERT_FALSE(Form->HTTPLogTable.Active());
  const int port = FreePort();
  Parts(*Form).PortSkinEdit()->setText(QString::number(port));
  Parts(*Form).ServerButton()->click();
  ExpectRunning(*Form, port);
  EXPECT_TRUE(Form->Database.Connected());
  EXPECT_TRUE(Form->HTTPLogTable.Active());
  EXPECT_TRUE(Form->HTTPLogTable.ReadOnly());

  // The scripted origin answers with four PNG bytes. The client finding them in its reply proves
  // that the proxy relayed the body.
  vtest::TScriptedOrigin origin(
      {"HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: 4\r\n\r\n\x89PNG", 0, true});
  const std::string url = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/pic.png";
  {
    vtest::TAsyncFetch client(port, "GET " + url + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.Done.load(); }, 10000));
    EXPECT_NE(client.Reply.find("\x89PNG"), std::string::npos);
  }
  // The short wait gives the relay time to finish. The row must still be missing from the stored
  // rows because the list reloads only on Refresh.
  QTest::qWait(100);
  // Not stored in the list before a refresh (the exchange may still show as in flight there).
  EXPECT_EQ(Form->HTTPLogDataSource->StoredRowCount(), 0);
  // Refresh is clicked on every poll because one click may come before the exchange is stored.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        Parts(*Form).RefreshButton()->click();
        return Form->HTTPLogDataSource->StoredRowCount() == 1;
      },
      5000));
  // Column 5 holds the full origin URL and column 4 holds the status code.
  EXPECT_EQ(Form->HTTPLogDataSource->index(0, 5).data().toString(), QString::fromStdString(url));
  EXPECT_EQ(Form->HTTPLogDataSource->index(0, 4).data().toString(), "200");
  EXPECT_TRUE(Messages.empty());
}

TEST_F(MainFormTest, ResetWhileRunningStopsEmptiesAndRestartsOnTheSamePort) {
  Seed(std::vector<TSeedRow>(2));
  StartWindow(false);
  ASSERT_EQ(Form->HTTPLogTable.RecordCount(), 2);
  const int port = FreePort();
  Parts(*Form).PortSkinEdit()->setText(QString::number(port));
  Parts(*Form).ServerButton()->click();
  ExpectRunning(*Form, port);
  // The GET filter is set before the reset so that the reset can be checked to keep it.
  Form->ShowMeItem(QStringLiteral("HTTP GET"))->trigger();

  // Answered No: nothing changes.
  Messages.clear();
  // A No answer must leave the rows and the running server untouched.
  ConfirmAnswer = false;
  Parts(*Form).ResetDatabaseButton()->click();
  EXPECT_EQ(CountMessages(QStringLiteral("Do you really want to reset your database?")), 1);
  EXPECT_EQ(Form->HTTPLogTable.RecordCount(), 2);
  ExpectRunning(*Form, port);

  ConfirmAnswer = true;
  Parts(*Form).ResetDatabaseButton()->click();
  // The reset's store work is awaited before the table and model counts are read.
  WaitForStore();
  EXPECT_EQ(Form->HTTPLogTable.RecordCount(), 0);
  EXPECT_EQ(Form->HTTPLogDataSource->rowCount(), 0);
  ExpectRunning(*Form, port);
  EXPECT_TRUE(Form->HTTPLogTable.ReadOnly());
  EXPECT_EQ(Form->HTTPLogTable.Filter(), "HTTP = 'GET'");
  // The capture was cleared before the first question. Two entries therefore mean that only the
  // two confirmations were shown, with no error from stopping and restarting.
  EXPECT_EQ(Messages.size(), 2u);  // the two questions, nothing else

  // Documents relayed after the reset are recorded.
  vtest::TScriptedOrigin origin(
      {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>x</p>", 0, true});
  vtest::TAsyncFetch client(
      port, "GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/ HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Refresh is clicked only once the client has its reply, because only then can the row
        // exist.
        if (client.Done) Parts(*Form).RefreshButton()->click();
        return Form->HTTPLogDataSource->rowCount() == 1;
      },
      10000));
}

TEST_F(MainFormTest, ResetWhileStoppedLeavesTheProxyStopped) {
  // With one seeded row and the server never started, a confirmed reset must empty the table and
  // must not start the proxy.
  Seed(std::vector<TSeedRow>(1));
  StartWindow(false);
  ConfirmAnswer = true;
  Parts(*Form).ResetDatabaseButton()->click();
  WaitForStore();
  EXPECT_EQ(Form->HTTPLogTable.RecordCount(), 0);
  ExpectStopped(*Form);
}

}  // namespace

// The server's state is the session's; every command follows it: while it starts or stops, the
// toggle, Reset Database and Verify Database are disabled (the tool bar buttons with them) and the
// port edit stays disabled until the server has stopped.
TEST_F(MainFormTest, CommandsAreEnabledFromTheServerState) {
  StartWindow();
  struct TSeen {
    TServerState State;
    bool Toggle, Reset, Verify, Button, Port;
  };
  std::vector<TSeen> seen;
  // The slot records what each control's enabled state is at the moment of every state change, so
  // the states seen during each transition can be checked.
  QObject::connect(&Form->Session, &TRecordingSession::StateChanged, [&](TServerState AState) {
    seen.push_back({AState, Parts(*Form).ServerMenu()->isEnabled(),
                    Parts(*Form).ResetDatabaseAction()->isEnabled(),
                    Parts(*Form).VerifyDatabaseMenu()->isEnabled(),
                    Parts(*Form).ServerButton()->isEnabled(),
                    Parts(*Form).PortSkinEdit()->isEnabled()});
  });
  Parts(*Form).PortSkinEdit()->setText(QString::number(FreePort()));
  Parts(*Form).ServerButton()->click();
  EXPECT_EQ(Form->ServerState(), TServerState::Listening);
  Parts(*Form).ServerMenu()->trigger();
  EXPECT_EQ(Form->ServerState(), TServerState::Stopped);
  // One start and one stop give exactly four changes: Starting, Listening, Stopping, Stopped.
  ASSERT_EQ(seen.size(), 4u);
  const TServerState order[] = {TServerState::Starting, TServerState::Listening,
                                TServerState::Stopping, TServerState::Stopped};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(static_cast<int>(i));
    // Odd indices are the settled states, Listening and Stopped, where the commands are enabled
    // again.
    const bool settled = i % 2 == 1;
    EXPECT_EQ(seen[i].State, order[i]);
    EXPECT_EQ(seen[i].Toggle, settled);
    EXPECT_EQ(seen[i].Reset, settled);
    EXPECT_EQ(seen[i].Verify, settled);
    EXPECT_EQ(seen[i].Button, settled);
    // The port edit comes back only at Stopped (index 3). It stays disabled while Listening
    // because the port cannot change while the server holds it.
    EXPECT_EQ(seen[i].Port, i == 3);
  }
  // The Reset Database button is the action's: disabling the one disables the other.
  Parts(*Form).ResetDatabaseAction()->setEnabled(false);
  EXPECT_FALSE(Parts(*Form).ResetDatabaseButton()->isEnabled());
  Parts(*Form).ResetDatabaseAction()->setEnabled(true);
}
