// Large requests are checked against the memory the machine has available.
#pragma once

#include <cstddef>

namespace qorn {

// Throws std::bad_alloc when `bytes` exceed the memory available right now. Linux
// grants a large allocation it cannot back and calls the out-of-memory killer once
// the memory is used; refusing early turns that into an ordinary allocation failure.
// Requests below a size every machine has pass unchecked.
void checkAvailable(std::size_t bytes);

}  // namespace qorn
