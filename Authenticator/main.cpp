// Placeholder entry point: the application's windows and services come later.
#include <cstdio>

#include "Platform/AppMetadata.h"

int main() {
    std::printf("Quarnel %s (%s)\n", platform::AppMetadata::shortVersion().c_str(),
                platform::AppMetadata::buildNumber().c_str());
    return 0;
}
