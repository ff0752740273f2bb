// The text viewer: loading rules, lazy colouring against the full highlighter, link clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "StyleLetters.h"
#include "ui/detail/ContentMemo.h"
#include "ui/detail/SchemeHighlighter.h"

namespace {

TEST(MemoTextTest, LoadingRules) {
  struct TCase {
    QByteArray Bytes;
    QString Text;
  } const cases[] = {
      {QByteArray("a\r\nb\rc\nd"), QStringLiteral("a\nb\nc\nd")},
      {QByteArray("\r\r\n\n"), QStringLiteral("\n\n\n")},
      {QByteArray("x\0y\nz", 5), QStringLiteral("x")},
      {QByteArray("\tk\t"), QStringLiteral("    k    ")},
      {QByteArray("caf\xe9 \xff"), QString::fromLatin1("caf\xe9 \xff")},
      {QByteArray("\r"), QStringLiteral("\n")},
  };
  for (const TCase& c : cases) EXPECT_EQ(MemoText(c.Bytes), c.Text) << c.Bytes.toHex().constData();
}

// Many lines with comments that open and close across lines; the memo colours only what it is
// asked for, and must still agree with a full pass from the top.
QByteArray CommentedDocument() {
  QByteArray text;
  for (int i = 0; i < 400; ++i) {
    if (i % 50 == 3)
      text += "<p>open <!-- comment\n";
    else if (i % 50 == 9)
      text += "still --> <b class=\"x\">" + QByteArray::number(i) + "</b>\n";
    else
      text += "<td width=5> line 'q' " + QByteArray::number(i) + " www.x.org // c\n";
  }
  return text;
}

TEST(ContentMemoTest, LazyColouringMatchesAFullPassFromAnyStartingPoint) {
  const QByteArray bytes = CommentedDocument();
  QTextDocument reference;
  reference.setPlainText(MemoText(bytes));
  TSchemeHighlighter highlighter(&reference, ContentHTMLMemoStyler());
  highlighter.rehighlight();

  TContentMemo memo(true);
  memo.SetScheme(&ContentHTMLMemoStyler());
  memo.LoadText(bytes);
  ASSERT_EQ(memo.document()->blockCount(), reference.blockCount());
  const int last = memo.document()->blockCount() - 1;
  // Jump to the end first, then a block inside a comment, then everything.
  memo.FormatBlocks(last - 1, last);
  memo.FormatBlocks(205, 206);
  memo.FormatBlocks(0, last);
  for (int n = 0; n <= last; ++n) {
    EXPECT_EQ(StyleLetters(memo.document()->findBlockByNumber(n)),
              StyleLetters(reference.findBlockByNumber(n)))
        << "block " << n;
  }
  EXPECT_EQ(memo.StateAfter(203), kStateInComment);
  EXPECT_EQ(memo.StateAfter(209), kStateNormal);
}

TEST(ContentMemoTest, ShownMemoColoursTheFirstScreenOnlyAndANewSchemeReplacesFormats) {
  TContentMemo memo(true);
  memo.resize(600, 200);
  memo.SetScheme(&ContentHTMLMemoStyler());
  QByteArray text;
  for (int i = 0; i < 2000; ++i) text += "<html>\n";
  memo.LoadText(text);
  memo.show();
  QApplication::processEvents();
  memo.repaint();
  EXPECT_EQ(StyleLetters(memo.document()->findBlockByNumber(0)), "tnnnnt");
  EXPECT_EQ(StyleLetters(memo.document()->findBlockByNumber(1999)), "......");

  memo.SetScheme(&ContentXMLMemoStyler());
  memo.repaint();
  EXPECT_EQ(StyleLetters(memo.document()->findBlockByNumber(0)), "t....t");

  // Scrolling to the end colours what comes on screen there.
  memo.verticalScrollBar()->setValue(memo.verticalScrollBar()->maximum());
  memo.repaint();
  EXPECT_EQ(StyleLetters(memo.document()->findBlockByNumber(1999)), "t....t");
}

TEST(ContentMemoTest, LoadingResetsCaretAndSelectionAndMissingFileThrows) {
  TContentMemo memo(false);
  memo.LoadText("one\ntwo\nthree");
  memo.selectAll();
  memo.LoadText("four\nfive");
  EXPECT_FALSE(memo.textCursor().hasSelection());
  EXPECT_EQ(memo.textCursor().position(), 0);
  EXPECT_EQ(memo.toPlainText(), QStringLiteral("four\nfive"));
  EXPECT_THROW(memo.LoadFromFile(QStringLiteral("/nonexistent/Temp/Temp.htm")), std::runtime_error);
  EXPECT_EQ(memo.toPlainText(), QStringLiteral("four\nfive"));
  EXPECT_TRUE(memo.isReadOnly());
}

TEST(ContentMemoTest, LeftClickOnALinkOpensItAndOtherClicksDoNot) {
  TContentMemo memo(true);
  memo.resize(600, 200);
  memo.SetScheme(&ContentHTMLMemoStyler());
  memo.LoadText("plain text www.example.com/x more");
  memo.show();
  QApplication::processEvents();
  std::vector<QUrl> opened;
  memo.OpenLink = [&opened](const QUrl& AUrl) { opened.push_back(AUrl); };

  auto pointAt = [&memo](int APosition) {
    QTextCursor cursor(memo.document());
    cursor.setPosition(APosition);
    const QRect rect = memo.cursorRect(cursor);
    return QPoint(rect.x() + 3, rect.center().y());
  };
  QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, pointAt(2));
  EXPECT_TRUE(opened.empty());
  QTest::mouseClick(memo.viewport(), Qt::RightButton, {}, pointAt(14));
  EXPECT_TRUE(opened.empty());
  QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, pointAt(14));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl(QStringLiteral("http://www.example.com/x")));
}

}  // namespace
