// The text viewer: loading rules, lazy colouring against the full highlighter, link clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "StyleLetters.h"
#include "tests/detail/TestSchemeHighlighter.h"
#include "ui/detail/ContentMemo.h"

namespace {

TEST(MemoTextTest, LoadingRules) {
  struct TCase {
    QString Text;
    QString Shown;
  } const cases[] = {
      {QStringLiteral("a\r\nb\rc\nd"), QStringLiteral("a\nb\nc\nd")},
      // The final line break adds no empty line; the ones before it do.
      {QStringLiteral("\r\r\n\n"), QStringLiteral("\n\n")},
      {QStringLiteral("a\n"), QStringLiteral("a")},
      {QStringLiteral("a\r\n\r\n"), QStringLiteral("a\n")},
      {QString::fromUtf16(u"x\0y\nz", 5), QStringLiteral("x")},
      {QStringLiteral("\tk\t"), QStringLiteral("    k    ")},
      {QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac"),
       QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac")},
      {QStringLiteral("\r"), QString()},
  };
  for (const TCase& c : cases) {
    const TMemoText shown = MemoText(c.Text);
    EXPECT_EQ(shown.Text, c.Shown) << c.Text.toStdString();
    EXPECT_TRUE(shown.Continued.empty());
  }
}

// A long line is shown in pieces (cut after punctuation where there is some), the pieces keep
// their line's number, and Copy joins them again.
TEST(MemoTextTest, LongLinesArePiecesOfOneLine) {
  const QString line = QStringLiteral("var_a=1;").repeated(100);  // 800 characters
  const TMemoText shown =
      MemoText(QStringLiteral("first\n") + line + QStringLiteral("\nlast"), 100);
  const QStringList blocks = shown.Text.split(u'\n');
  // Pieces of 96 characters: each ends after the last ';' that fits.
  ASSERT_EQ(blocks.size(), 2 + 9);
  EXPECT_EQ(blocks.mid(1, 9).join(QString()), line);
  for (int b = 1; b <= 9; ++b) {
    EXPECT_LE(blocks[b].size(), 100);
    EXPECT_TRUE(blocks[b].endsWith(u';')) << blocks[b].toStdString();
  }
  EXPECT_EQ(shown.Continued, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(MemoLineNumber(shown.Continued, 0), 1);
  EXPECT_EQ(MemoLineNumber(shown.Continued, 5), 2);
  EXPECT_EQ(MemoLineNumber(shown.Continued, 10), 3);

  // A hard cut never splits a character outside the basic plane.
  const QString smiles = QString::fromUtf8("\xf0\x9f\x98\x80").repeated(120);  // 240 units
  const TMemoText smiling = MemoText(QStringLiteral("x") + smiles, 100);
  for (const QString& piece : smiling.Text.split(u'\n')) {
    EXPECT_FALSE(piece.front().isLowSurrogate());
    EXPECT_FALSE(piece.back().isHighSurrogate());
  }
  EXPECT_EQ(smiling.Text.split(u'\n').join(QString()), QStringLiteral("x") + smiles);

  // Without any punctuation the cut is hard, at the piece length.
  const TMemoText hard = MemoText(QString(250, u'x'), 100);
  EXPECT_EQ(hard.Text.split(u'\n'),
            (QStringList{QString(100, u'x'), QString(100, u'x'), QString(50, u'x')}));

  TContentMemo memo(true);
  memo.LoadDecoded(QStringLiteral("first\n") + QString(5000, u'y') + QStringLiteral("\nlast"));
  EXPECT_GT(memo.document()->blockCount(), 3);
  EXPECT_EQ(memo.LineNumber(memo.document()->blockCount() - 1), 3);
  memo.selectAll();
  memo.copy();
  EXPECT_EQ(QApplication::clipboard()->text(),
            QStringLiteral("first\n") + QString(5000, u'y') + QStringLiteral("\nlast"));
}

// Text that arrives in parts gives the same display text and pieces as all at once, wherever
// the parts are cut (a CR LF split between parts, a final line break, a long line).
TEST(MemoTextTest, PartsGiveTheSameTextAsTheWhole) {
  const QString texts[] = {
      QStringLiteral("a\r\nb\r\n"),
      QStringLiteral("one\rtwo\r\r\n\tthree\n\n"),
      QStringLiteral("x,").repeated(300) + QStringLiteral("\r\nend"),
      QString(700, u'z') + QStringLiteral("\n") + QString(50, u'q'),
      QString::fromUtf16(u"keep\nthis\0not this", 18),
  };
  for (const QString& text : texts) {
    const TMemoText whole = MemoText(text, 100);
    for (qsizetype part : {1, 2, 3, 7, 99, 100, 101, 1000}) {
      TMemoTextBuilder builder(100);
      for (qsizetype at = 0; at < text.size(); at += part)
        builder.Append(QStringView(text).mid(at, part), at + part >= text.size());
      if (text.isEmpty()) builder.Append(QStringView(), true);
      EXPECT_EQ(builder.Result().Text, whole.Text) << part << " " << text.left(20).toStdString();
      EXPECT_EQ(builder.Result().Continued, whole.Continued) << part;
      EXPECT_TRUE(builder.Finished());
    }
  }
}

// A large body is decoded part by part in its character set while it is put into the document.
TEST(ContentMemoTest, LargeBytesAreDecodedInPartsInTheirCharacterSet) {
  QByteArray bytes;
  for (int i = 0; i < 40000; ++i)
    bytes += "K\xc3\xb6ln " + QByteArray::number(i) + " \xe2\x82\xac\r\n";
  QString expected;
  for (int i = 0; i < 40000; ++i)
    expected += QString::fromUtf8("K\xc3\xb6ln ") + QString::number(i) +
                QString::fromUtf8(" \xe2\x82\xac\n");
  expected.chop(1);
  TContentMemo memo(true);
  memo.LoadText(bytes, "text/plain");
  EXPECT_TRUE(memo.Loading());
  memo.FinishLoading();
  EXPECT_EQ(memo.toPlainText(), expected);
  memo.LoadField(QByteArray(300000, 'a') + "\xe9");
  memo.FinishLoading();
  EXPECT_EQ(memo.toPlainText().right(2), QString::fromLatin1("a\xe9"));
}

// A text larger than the first part shows its beginning at once and the rest from the event loop.
TEST(ContentMemoTest, LargeTextArrivesInSlices) {
  QString text;
  for (int i = 0; i < 60000; ++i) text += QStringLiteral("line %1 with some text\n").arg(i);
  TContentMemo memo(true);
  memo.LoadDecoded(text);
  EXPECT_TRUE(memo.Loading());
  EXPECT_LT(memo.document()->blockCount(), 60000);
  memo.FinishLoading();
  EXPECT_FALSE(memo.Loading());
  EXPECT_EQ(memo.document()->blockCount(), 60000);
  EXPECT_EQ(memo.document()->lastBlock().text(), QStringLiteral("line 59999 with some text"));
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
  reference.setPlainText(MemoText(QString::fromLatin1(bytes)).Text);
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
