#include "TestViews.h"

#include "Authenticator/View/Kit/NibLoader.h"

namespace quarnel::uitest {

void registerTestViews() {
    auto& registry = NibClassRegistry::shared();
    registry.add<TestView>();
    registry.add<ContainedTestView>();
    registry.add<TwinTestView>();
    registry.add<OutletMissingTestView>();
    registry.add<UnfiledTestView>();
}

}  // namespace quarnel::uitest
