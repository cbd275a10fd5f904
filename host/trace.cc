/*
 * Makes each trace call a no-op.
 */
#include "host/trace.h"

// The pointer is never dereferenced, so null does no harm.
void trace(const char* text) { (void)text; }
