// What the end-to-end window test asks of the X server beyond xdotool and xprop:
//   xhelper clipboard       prints the clipboard's text
//   xhelper close WINDOW    asks the window to close, as a window manager's close box does
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Follows the X selection protocol: asks the clipboard's owner to convert its contents to
// UTF8_STRING, waits for the SelectionNotify that answers, and reads the text from a property.
// Returns 1 when the owner refuses or stays silent.
int PrintClipboard(Display* display) {
    // Never mapped, so nothing shows on screen. The request needs a window of this client, because
    // the answer is stored as a property on it.
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "XHELPER_CLIPBOARD", False);
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);
    // Each poll counts, even one that wakes early, so the waiting adds up to at most 50 x 100 ms =
    // 5 seconds. Reading an unrelated event costs no round.
    for (int waited = 0; waited < 50;) {
        // Xlib may already have read events into its own queue, where polling the socket would not
        // show them, so the queue is asked first.
        if (XPending(display) == 0) {
            pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
            poll(&descriptor, 1, 100);
            ++waited;
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != SelectionNotify) {
            continue;
        }
        // None is the protocol's refusal: there is no owner, or it cannot supply UTF8_STRING.
        if (event.xselection.property == None) {
            std::fprintf(stderr, "xhelper: the clipboard holds no text\n");
            return 1;
        }
        Atom type;
        int format;
        unsigned long items;
        unsigned long after;
        unsigned char* data = nullptr;
        // The length is counted in 32-bit units, so LONG_MAX / 4 asks for the whole property in
        // one call.
        XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, False, AnyPropertyType,
                           &type, &format, &items, &after, &data);
        if (data != nullptr) {
            std::fwrite(data, 1, items, stdout);
            XFree(data);
        }
        return 0;
    }
    std::fprintf(stderr, "xhelper: no answer from the clipboard's owner\n");
    return 1;
}

// Returns 0 once the request is sent, which does not mean that the window has closed. Base 0 lets
// the id be decimal or hexadecimal with 0x.
int Close(Display* display, const char* id) {
    const Window window = std::strtoul(id, nullptr, 0);
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes the receiver read the data as the longs in l[].
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "xhelper: cannot open the display\n");
        return 2;
    }
    int code = 2;
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "clipboard") {
        code = PrintClipboard(display);
    } else if (command == "close" && argc > 2) {
        code = Close(display, argv[2]);
    } else {
        std::fprintf(stderr, "usage: xhelper clipboard | close WINDOW\n");
    }
    XCloseDisplay(display);
    return code;
}
