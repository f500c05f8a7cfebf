// Without the client library the query, the main window's first database component, can't be made.

#include <QtTest>

#include "platform/core/Exceptions.h"
#include "platform/database/IBQuery.h"

class TestQueryNoLibrary : public QObject
{
    Q_OBJECT

private slots:
    void constructionRaisesClientError()
    {
        qputenv("BRANNICK_CLIENT_LIBRARY", "/nonexistent/libfbclient.so.2");
        try {
            TIBQuery query;
            QFAIL("no error");
        } catch (const EIBClientError& error) {
            QCOMPARE(error.Message(), std::string("InterBase library gds32.dll not found in the path. Please "
                                                  "install InterBase to use this functionality"));
        }
    }
};

QTEST_GUILESS_MAIN(TestQueryNoLibrary)
#include "test_query_no_library.moc"
