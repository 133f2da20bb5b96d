#include "TestViews.h"

#include "Authenticator/View/Kit/CompiledInterfaceFile.h"
#include "Authenticator/View/Kit/NibLoader.h"

namespace quarnel::detail {
std::span<const CompiledInterfaceFile> testInterfaceFiles();
}

namespace quarnel::uitest {

void registerTestViews() {
    auto& registry = NibClassRegistry::shared();
    registry.add<TestView>();
    registry.add<ContainedTestView>();
    registry.add<TwinTestView>();
    registry.add<OutletMissingTestView>();
    registry.add<UnfiledTestView>();
    detail::addCompiledInterfaceFiles(detail::testInterfaceFiles());
}

}  // namespace quarnel::uitest
