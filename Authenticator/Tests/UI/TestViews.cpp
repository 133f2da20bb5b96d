#include "TestViews.h"

#include "Authenticator/View/Kit/CompiledInterfaceFile.h"

namespace quarnel::detail {
std::span<const CompiledInterfaceFile> testInterfaceFiles();
}

namespace quarnel::uitest {

void registerTestViews() {
    detail::addCompiledInterfaceFiles(detail::testInterfaceFiles());
}

}  // namespace quarnel::uitest
