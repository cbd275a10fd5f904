// The progress trace of start-up, control and dispatcher failure.
#ifndef NVXCHECK_HOST_TRACE_H_
#define NVXCHECK_HOST_TRACE_H_

// Receives a short progress text at a step of start-up, control or dispatcher
// failure, and discards it.
void trace(const char* text);

#endif  // NVXCHECK_HOST_TRACE_H_
