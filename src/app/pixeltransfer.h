#pragma once

#include <QtGlobal>

// How the window's pixels reach the X server.  By default Qt hands them
// over in memory it shares with the server, and before it paints a part of
// the window again it waits for the server to say it has read that part:
// the title's band paints the same strip ten times a second, so every step
// of it would be a round trip to the server, waking this process twice
// (and Qt's X event thread once) for a few thousand bytes.  Sent over the
// connection instead, a step is requests with no answer; the server keeps
// the window's pixels, so an expose costs nothing either way.
//
// Made before the application object, which reads the choice when it
// connects to the display, and told when it exists; a choice the user made
// in the environment (QT_XCB_NO_MITSHM) wins, and programs started from this
// one see the environment as it was.
class PixelTransfer
{
public:
    PixelTransfer();
    ~PixelTransfer();

    // The application object exists and has connected to the display.
    void applicationCreated();

private:
    Q_DISABLE_COPY_MOVE(PixelTransfer)

    bool m_setNoSharedMemory = false;
};
