// The status bar's ranking: which message is shown when another is posted or one is cleared.
#include "panel/status_board.h"
#include "support/test_main.h"

#include <QStatusBar>

using Kind = StatusBoard::Kind;
// Registers Kind with Qt's meta-type system so it can be a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(StatusBoard::Kind)

class TestStatusBoard : public QObject
{
    Q_OBJECT

private slots:
    void postOrClear_data();
    void postOrClear();
    void messageGoneFromTheBarHoldsNothingBack();
};

// Each row starts the bar with one message of kind current whose text is "current", or with
// nothing when current is None. It then either posts "new" of kind or clears kind, and shown is
// the text the bar must hold afterwards, "" meaning empty.
void TestStatusBoard::postOrClear_data()
{
    QTest::addColumn<Kind>("current"); // the kind shown before; its text is "current"
    QTest::addColumn<bool>("post");    // true: a message "new" of the kind below is posted; false: that kind is cleared
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("shown");

    QTest::newRow("silence on an empty bar") << Kind::None << true << Kind::Silence << "new";
    // A post of the same kind as the one showing replaces it, so the newer text of equal rank
    // wins.
    QTest::newRow("silence again, newer text") << Kind::Silence << true << Kind::Silence << "new";
    QTest::newRow("a refusal over silence") << Kind::Silence << true << Kind::LineBreak << "new";
    // A lower-ranked post is held back: the bar keeps "current" rather than showing "new".
    QTest::newRow("silence under a refusal") << Kind::LineBreak << true << Kind::Silence << "current";
    QTest::newRow("silence under a value not accepted") << Kind::NotAccepted << true << Kind::Silence << "current";
    QTest::newRow("silence under a set point not accepted")
        << Kind::SetPointNotAccepted << true << Kind::Silence << "current";
    QTest::newRow("a refusal over a set point not accepted")
        << Kind::SetPointNotAccepted << true << Kind::LineBreak << "new";
    // Taken together, the rows rank Lost above NotAccepted, NotAccepted above LineBreak, and
    // LineBreak above both SetPointNotAccepted and Silence.
    QTest::newRow("a value not accepted over a refusal") << Kind::LineBreak << true << Kind::NotAccepted << "new";
    QTest::newRow("a lost link over a refusal") << Kind::LineBreak << true << Kind::Lost << "new";
    QTest::newRow("a lost link over silence") << Kind::Silence << true << Kind::Lost << "new";
    QTest::newRow("a refusal under a lost link") << Kind::Lost << true << Kind::LineBreak << "current";
    QTest::newRow("silence under a lost link") << Kind::Lost << true << Kind::Silence << "current";
    QTest::newRow("a lost link again") << Kind::Lost << true << Kind::Lost << "new";
    // Clearing the kind that is showing empties the bar; clearing any other kind leaves the shown
    // message untouched, as the following rows check.
    QTest::newRow("clearing silence while it shows") << Kind::Silence << false << Kind::Silence << "";
    QTest::newRow("clearing silence under a refusal") << Kind::LineBreak << false << Kind::Silence << "current";
    QTest::newRow("a save clears its own refusal")
        << Kind::SetPointNotAccepted << false << Kind::SetPointNotAccepted << "";
    // Clear matches the exact kind: clearing NotAccepted does not remove a SetPointNotAccepted
    // that is showing.
    QTest::newRow("a save leaves the other save's refusal")
        << Kind::SetPointNotAccepted << false << Kind::NotAccepted << "current";
    QTest::newRow("a corrected line break leaves a value not accepted")
        << Kind::NotAccepted << false << Kind::LineBreak << "current";
    QTest::newRow("a refusal cleared leaves a lost link") << Kind::Lost << false << Kind::LineBreak << "current";
}

void TestStatusBoard::postOrClear()
{
    QFETCH(Kind, current);
    QFETCH(bool, post);
    QFETCH(Kind, kind);
    QFETCH(QString, shown);

    QStatusBar bar;
    // The board writes into the bar it is given; bar is declared first, so it outlives board at
    // the end of the scope.
    StatusBoard board(&bar);
    if (current != Kind::None)
        board.post(current, QStringLiteral("current"));
    // Checks that the starting state took hold, so a failure at the last compare comes from the
    // second call alone.
    QCOMPARE(bar.currentMessage(), current == Kind::None ? QString() : QStringLiteral("current"));
    if (post)
        board.post(kind, QStringLiteral("new"));
    else
        board.clear(kind);
    QCOMPARE(bar.currentMessage(), shown);
}

void TestStatusBoard::messageGoneFromTheBarHoldsNothingBack()
{
    // A message the bar itself cleared (as a status tip shown and gone does) holds nothing back;
    // nor does one reset (a new port).
    QStatusBar bar;
    StatusBoard board(&bar);
    board.post(Kind::Lost, QStringLiteral("lost"));
    // Clears the text behind the board's back. The following Silence post must still show,
    // although the board last posted the higher-ranked Lost.
    bar.clearMessage();
    board.post(Kind::Silence, QStringLiteral("silent"));
    QCOMPARE(bar.currentMessage(), QStringLiteral("silent"));

    board.post(Kind::Lost, QStringLiteral("lost"));
    // reset also empties the bar. Like the bar's own clear, it leaves no rank behind that would
    // hold the next Silence back.
    board.reset();
    QCOMPARE(bar.currentMessage(), QString());
    board.post(Kind::Silence, QStringLiteral("silent"));
    QCOMPARE(bar.currentMessage(), QStringLiteral("silent"));
}

VORL_TEST_MAIN(TestStatusBoard)
#include "test_status_board.moc"
