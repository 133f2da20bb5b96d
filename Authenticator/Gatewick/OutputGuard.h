#pragma once

namespace quarnel {

// Standard output carries the browser's frames and nothing else. Called once at start, before anything can
// print: moves descriptor 1 to a private close-on-exec descriptor, which only the frame writer is given, and
// points descriptor 1 at standard error, so a stray print from anywhere lands in the error stream instead of
// corrupting a frame. Answers the private descriptor; throws std::system_error when the descriptors cannot be
// moved (the host must not run then).
int takeStandardOutputForFrames();

}  // namespace quarnel
