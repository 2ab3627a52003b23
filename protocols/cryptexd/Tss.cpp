#include "Tss.h"

#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::tss {

TSSRequest::TSSRequest() {}

}  // namespace tolvane::quellink::tss
