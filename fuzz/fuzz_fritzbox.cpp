// Any bytes as a FritzBox contacts file: the reader never crashes, hangs or grows without
// bound, and what it gives passes the number rule.
#include "FuzzContacts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzContactReader(ContactFormat::FritzBox, data, size);
}
