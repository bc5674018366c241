// Services of the posix backend. Included only by src/platform/posix/.
#ifndef KFP_PLATFORM_POSIX_POSIX_H_
#define KFP_PLATFORM_POSIX_POSIX_H_

#include "platform/platform.h"
#include "platform/posix/image.h"

namespace kfp {
namespace posix {

// The production services, one instance each for the process.
FileSystem* Files();
Security* SecurityService();
Profile* ProfileService();
Registry* RegistryService();
Ipc* IpcService();
Ui* UiService();
Process* ProcessService();
Crypto* CryptoService();  // platform/crypto.h
Http* HttpService();      // platform/http.h

}  // namespace posix
}  // namespace kfp

#endif  // KFP_PLATFORM_POSIX_POSIX_H_
