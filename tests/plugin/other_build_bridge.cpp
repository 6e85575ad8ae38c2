// Stand-ins for a bridge library beside the plugin, each built three ways:
//   QORV_OLD_INSTALL    a bridge from before builds had identities, as an
//                       older install leaves it;
//   QORV_OTHER_BUILD    a bridge of another build: this build's identity with
//                       its last character changed, so that a comparison
//                       stopping short of the whole text takes it for ours;
//   QORV_THIS_BUILD     this build's identity, to show that the plugin does
//                       call a library that has it.
// What they export ends the process when called: the plugin must refuse the
// first two at Open without calling into them.
#include <cstddef>
#include <cstdlib>

#include "bridge_identity.h"
#include "qorv/plugin_base.h"

#if defined(QORV_OLD_INSTALL)

extern "C" QORV_EXPORT void* QorvBridge(int) { std::abort(); }

#else

namespace {

constexpr std::size_t kLength = sizeof(QORV_BRIDGE_IDENTITY);

// The bytes of a text, as the plugin reads QorvBridgeIdentity.
struct Identity {
  char text[kLength];
};

constexpr Identity MakeIdentity() {
  Identity identity{};
  for (std::size_t i = 0; i < kLength; ++i) identity.text[i] = QORV_BRIDGE_IDENTITY[i];
#if defined(QORV_OTHER_BUILD)
  identity.text[kLength - 2] = identity.text[kLength - 2] == '0' ? '1' : '0';
#endif
  return identity;
}

}  // namespace

extern "C" QORV_EXPORT const Identity QorvBridgeIdentity = MakeIdentity();

extern "C" QORV_EXPORT void* QorvBridgeOfBuild() { std::abort(); }

#endif
