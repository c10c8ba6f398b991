#pragma once

#include <QByteArray>
#include <QtGlobal>

// How the web panes are drawn.  A web view draws through Qt Quick, and a
// window that holds one is put together through OpenGL on every repaint,
// however small: cheap on a graphics card, costly where OpenGL itself is a
// software rasteriser (virtual machines, remote and virtual displays).
// There Qt Quick draws in software instead, and the window repaints only
// what changed.
namespace WebGraphics {

// For as long as the application object is being made.  With no pane able
// to run the program asks for no OpenGL at all (linking the web engine
// otherwise makes an OpenGL context at start, and with it loads a software
// rasteriser where there is no graphics card); with one, the engine shares
// its contexts.  Settings the user made in the environment win, and
// children of the program see the environment as it was.
class Preparation
{
public:
    explicit Preparation(bool webMayRun);
    ~Preparation();

private:
    Q_DISABLE_COPY_MOVE(Preparation)

    bool m_setGlIntegration = false;
};

// After the application object exists and before any web view: draws Qt
// Quick in software when OpenGL renders on the processor or cannot be had.
// A Qt Quick backend the user chose (QT_QUICK_BACKEND) wins.
void choose();

// The OpenGL renderer's name, or empty when no context can be made current.
QByteArray rendererName();

// Whether a renderer name is one of the software rasterisers (Mesa's
// llvmpipe, softpipe and swrast, and others that call themselves software
// renderers), or empty.
bool isSoftwareRenderer(const QByteArray &renderer);

} // namespace WebGraphics
