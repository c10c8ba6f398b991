#include "support/heldport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// The port the tests use where nothing listens: refused while it is held,
// and no server of the same run can take it meanwhile.
class HeldPortTest : public QObject
{
    Q_OBJECT

private slots:
    void connectionIsRefused()
    {
        HeldPort held;
        QVERIFY(held.port());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, held.port());
        QVERIFY(!socket.waitForConnected(10000));
        QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
    }

    void noServerTakesIt()
    {
        HeldPort held;
        QVERIFY(held.port());
        QTcpServer server;
        QVERIFY(!server.listen(QHostAddress::LocalHost, held.port()));
        QVERIFY(!server.listen(QHostAddress::Any, held.port()));
    }

    void releasedItIsFree()
    {
        HeldPort held;
        const quint16 port = held.port();
        QVERIFY(port);
        held.release();
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
    }
};

QTEST_GUILESS_MAIN(HeldPortTest)
#include "heldport_test.moc"
