#pragma once

#include <string_view>

namespace platform {

namespace road_probe {

// A debugging aid for the roads a request takes through the application: the stations of a road mark themselves
// here, and whoever installed a recorder (a test, a debugging session) hears each mark on the thread that made it,
// with the label of the queue it runs on, so it can tell how often the road changes thread. Without a recorder a
// mark costs one atomic load.
//
// The recorder is called on the marking thread, by several threads at once, and must neither block nor throw.
using Recorder = void (*)(std::string_view station, std::string_view queueLabel);

// Installs the process's recorder; nullptr removes it.
void install(Recorder recorder);

void mark(std::string_view station);

}  // namespace road_probe

}  // namespace platform
