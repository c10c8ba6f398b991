// The floor for bench/web-memory: two web views and nothing else, with the
// engine switches and the drawing the player chooses on a machine without
// a graphics device (no OpenGL, Qt Quick in software), on the engine's
// default profile.
//   bare_webviews ADS-URL CHAT-URL
#include <QApplication>
#include <QQuickWindow>
#include <QWebEngineView>
#include <QWidget>

#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    // As the player: the sandbox off only as root, and then no zygote.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                ::geteuid() == 0 ? "--renderer-process-limit=1 --no-zygote --log-level=3"
                                 : "--renderer-process-limit=1 --no-unsandboxed-zygote "
                                   "--log-level=3");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QWidget window;
    window.resize(900, 600);
    QWebEngineView ads(&window);
    ads.setGeometry(300, 0, 600, 125);
    QWebEngineView chat(&window);
    chat.setGeometry(0, 125, 300, 445);
    ads.setUrl(QUrl(QString::fromLocal8Bit(argv[1])));
    chat.setUrl(QUrl(QString::fromLocal8Bit(argv[2])));
    window.show();
    return QApplication::exec();
}
