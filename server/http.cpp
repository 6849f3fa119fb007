#include "server/http.h"

namespace server {

void Start() {}

}  // namespace server
