// A page that does one wrong thing of its own where the web engine calls it,
// for sanitizerrun_test: engineprobe FAULT, FAULT one of none, leak,
// qt-leak, mismatch, double-free, use-after-free.  It loads one page,
// deletes it and exits with 0.

#include <QGuiApplication>
#include <QWebEnginePage>

#include <cstdio>
#include <cstdlib>

struct Header
{
    int size = 0;
};

// Deleted through a pointer to its header, which has no virtual destructor:
// the delete gives the header's size, not this one's.
struct Message : Header
{
    int body[16] = {};
};

class ProbePage : public QWebEnginePage
{
public:
    explicit ProbePage(const QByteArray &fault)
        : m_fault(fault)
    {}

protected:
    bool acceptNavigationRequest(const QUrl &, NavigationType, bool) override
    {
        if (m_done)
            return true;
        m_done = true;
        if (m_fault == "leak") {
            int *volatile block = new int[100];
            block[0] = 1;
        } else if (m_fault == "qt-leak") {
            char *volatile copy = qstrdup("probe");
            copy[0] = 'P';
        } else if (m_fault == "mismatch") {
            Header *header = new Message;
            delete header;
        } else if (m_fault == "double-free") {
            void *volatile block = std::malloc(16);
            std::free(block);
            std::free(block);
        } else if (m_fault == "use-after-free") {
            int *volatile block = new int[4];
            delete[] block;
            std::printf("%d\n", block[1]);
        }
        return true;
    }

private:
    const QByteArray m_fault;
    bool m_done = false;
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication application(argc, argv);
    const QByteArray fault = argc > 1 ? QByteArray(argv[1]) : QByteArray("none");
    auto *page = new ProbePage(fault);
    QObject::connect(page, &QWebEnginePage::loadFinished, &application, [page] {
        delete page;
        QCoreApplication::quit();
    });
    page->setHtml(QStringLiteral("<html><body>probe</body></html>"));
    return application.exec();
}
