#include "Cryptex1Assets.h"

namespace tolvane::quellink::cryptexd::assets {}
