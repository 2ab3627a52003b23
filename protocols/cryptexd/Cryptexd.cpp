#include "Cryptexd.h"

namespace tolvane::quellink::cryptexd {}
