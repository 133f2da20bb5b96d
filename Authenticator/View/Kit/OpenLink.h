#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace quarnel {

// Opens a web or file address with the desktop's handler, which starts off the main thread (platform::Workspace).
// When the address does not parse or nothing opened it, `onFailure` runs on the main queue and the user is told so,
// over `context`'s window (the application's active window once `context` has gone). Main thread.
void openLink(const QString& address, QWidget* context, std::function<void()> onFailure = {});

// Tells the user, in a message over `context`'s window (the application's active window when there is no
// `context`), that what they asked for could not be done and what to do instead. The message is plain text.
// Main thread.
void tellUser(const QString& message, QWidget* context);

// The address of a help page: `configured` when the build names one, else the page "<name>.html" that ships in the
// application's "help" resources, where the running build finds it (an installation wherever it lies, the build's
// checkout); when no copy is found, where an installation keeps it (opening it then fails, and the user is told).
QString helpPageAddress(const char* configured, const char* name);

}  // namespace quarnel
