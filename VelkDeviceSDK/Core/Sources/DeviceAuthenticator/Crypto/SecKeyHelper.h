#pragma once

namespace velk::sdk {

// The stateless key helper each crypto manager is made with. It holds nothing; the key operations
// themselves live in the crypto manager and the platform key layer.
class SecKeyHelper {
public:
    virtual ~SecKeyHelper() = default;
};

}  // namespace velk::sdk
