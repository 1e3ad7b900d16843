// Reply cleaning, laser state words and switching acknowledgements.
#include "protocol/command_set.h"
#include "protocol/laser_indicator.h"
#include "protocol/reply_cleaning.h"
#include "support/test_main.h"

// QtTest runs each private slot as a test. A slot with a _data twin runs once for each row that
// twin adds, and reads that row's columns by name with QFETCH.
class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void cleaning_data();
    void cleaning();
    void stateWords_data();
    void stateWords();
    void acknowledgements_data();
    void acknowledgements();
    void indicatorTexts();
};

// Each row gives a raw reply, then what terminator cleaning must leave, then what bracket cleaning
// must leave. CR and LF come off both ends in any order and number, while inner ones and spaces
// stay, so "\n\r\nA\rB\n\r\r" becomes "A\rB". Bracket cleaning also takes the outer brackets off,
// so "<a<b>c>" keeps "a<b>c", and a reply cut short by a timeout, "<LD-40", still loses its '<'.
void TestProtocol::cleaning_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("terminator");
    QTest::addColumn<QString>("bracket");
    QTest::newRow("plain line") << "25.00\r\n"
                                << "25.00"
                                << "25.00";
    QTest::newRow("CR LF alone") << "\r\n"
                                 << ""
                                 << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    QTest::newRow("serial in brackets") << "<LD-40417>\r\n"
                                        << "<LD-40417>"
                                        << "LD-40417";
    QTest::newRow("ends in any order and number") << "\n\r\nA\rB\n\r\r"
                                                  << "A\rB"
                                                  << "A\rB";
    QTest::newRow("inner brackets stay") << "<a<b>c>\r\n"
                                         << "<a<b>c>"
                                         << "a<b>c";
    // Terminator cleaning keeps the inner LF and both bracket pairs here, but bracket cleaning is
    // expected to leave only x.
    QTest::newRow("brackets mixed with CR LF") << "\r<>\n<x>\r\n"
                                               << "<>\n<x>"
                                               << "x";
    QTest::newRow("timed-out partial") << "<LD-40"
                                       << "<LD-40"
                                       << "LD-40";
    QTest::newRow("spaces are kept") << " OFF \r\n"
                                     << " OFF "
                                     << " OFF ";
    QTest::newRow("LF alone") << "OFF\n"
                              << "OFF"
                              << "OFF";
}

// The named functions and clean() with a Cleaning selector are checked against the same columns,
// so the two ways in must stay in step.
void TestProtocol::cleaning()
{
    QFETCH(QString, reply);
    QFETCH(QString, terminator);
    QFETCH(QString, bracket);
    QCOMPARE(Protocol::cleanTerminator(reply), terminator);
    QCOMPARE(Protocol::cleanBrackets(reply), bracket);
    QCOMPARE(Protocol::clean(reply, Cleaning::Terminator), terminator);
    QCOMPARE(Protocol::clean(reply, Cleaning::Bracket), bracket);
}

// Only exact upper-case words map: OFF gives Off, and APC and ACC give On. Lower case, any space,
// brackets, another word or an empty reply give Error, so the lookup does no cleaning of its own.
void TestProtocol::stateWords_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("indicator");
    QTest::newRow("OFF") << "OFF" << int(LaserIndicator::Off);
    QTest::newRow("APC") << "APC" << int(LaserIndicator::On);
    QTest::newRow("ACC") << "ACC" << int(LaserIndicator::On);
    QTest::newRow("empty") << "" << int(LaserIndicator::Error);
    QTest::newRow("lower case") << "off" << int(LaserIndicator::Error);
    QTest::newRow("trailing space") << "APC " << int(LaserIndicator::Error);
    QTest::newRow("leading space") << " OFF" << int(LaserIndicator::Error);
    QTest::newRow("other word") << "ON" << int(LaserIndicator::Error);
    QTest::newRow("bracketed") << "<OFF>" << int(LaserIndicator::Error);
}

void TestProtocol::stateWords()
{
    QFETCH(QString, word);
    QFETCH(int, indicator);
    // The enum is compared as an int because the data column holds int.
    QCOMPARE(int(Protocol::indicatorForStateWord(word)), indicator);
}

// Success is judged on the raw reply. Only "<ACK>" and "<ERR 2>" followed by exactly CR LF count.
// An LF alone, a trailing space, a missing or doubled CR, another error number, lower case, or the
// empty reply of a timeout all count as failure.
void TestProtocol::acknowledgements_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("success");
    QTest::newRow("ACK") << "<ACK>\r\n" << true;
    QTest::newRow("ERR 2") << "<ERR 2>\r\n" << true;
    QTest::newRow("ACK with LF alone") << "<ACK>\n" << false;
    QTest::newRow("ACK with space") << "<ACK> \r\n" << false;
    QTest::newRow("ACK without line end") << "<ACK>" << false;
    QTest::newRow("other error") << "<ERR 1>\r\n" << false;
    QTest::newRow("timeout") << "" << false;
    QTest::newRow("ACK doubled CR") << "<ACK>\r\r\n" << false;
    QTest::newRow("lower case") << "<ack>\r\n" << false;
}

void TestProtocol::acknowledgements()
{
    QFETCH(QString, reply);
    QFETCH(bool, success);
    QCOMPARE(Protocol::isAcknowledgement(reply), success);
}

void TestProtocol::indicatorTexts()
{
    // All four states share this one red HTML span, and only the upper-case words inside it
    // differ.
    const QString pattern
        = QStringLiteral("<html><head/><body><p><span style=\" color:#ff0000;\">%1</span></p></body></html>");
    QCOMPARE(Protocol::indicatorText(LaserIndicator::Status), pattern.arg(QLatin1String("LASER STATUS")));
    QCOMPARE(Protocol::indicatorText(LaserIndicator::On), pattern.arg(QLatin1String("LASER ON")));
    QCOMPARE(Protocol::indicatorText(LaserIndicator::Off), pattern.arg(QLatin1String("LASER OFF")));
    QCOMPARE(Protocol::indicatorText(LaserIndicator::Error), pattern.arg(QLatin1String("LASER ERROR")));
}

VORL_TEST_MAIN(TestProtocol)
#include "test_protocol.moc"
