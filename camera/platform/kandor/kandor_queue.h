// Bounded thread-safe queues of pointers. Two families over one kind of queue:
// Q_ (with a waiting pop and ordered insertion) and qx_Q_ (push and pop
// without waiting). A push into a full queue gives 0 and changes nothing.
// Items are the caller's; the queue never frees one except through the
// release routine given to Q_Clear / Q_Delete.
#pragma once

struct Q_Handle;
using qx_Q_Handle = Q_Handle;

// Ordering: cmp(existing, item) > 0 means item belongs after existing. An item
// goes behind the last queued item (searching from the tail) that it belongs
// after, so a routine that answers 1 for equal keys keeps arrival order, and a
// null routine appends.
using Q_CompareFn = int (*)(void* existing, void* item);
using Q_ReleaseFn = void (*)(void* item);

// A queue holding at most capacity items (capacity > 0); name is kept for
// logs (31 characters). Null on bad arguments or out of memory.
Q_Handle* Q_Create(const char* name, int capacity);
// Inserts item (null items are allowed and count as entries) and wakes one
// waiting pop. 1, or 0 when the queue is full or null.
int Q_Insert(Q_Handle* q, Q_CompareFn cmp, void* item);
// Q_Insert at the tail.
int Q_Push(Q_Handle* q, void* item);
// Takes the head item, or null when empty (no waiting).
void* Q_Pop(Q_Handle* q);
// Takes the head item, waiting up to timeout_ms (negative: no limit) for one;
// null when none came. An inserted null item also ends the wait with null.
void* Q_Wait(Q_Handle* q, int timeout_ms);
// Entries queued now; -1 for a null queue.
int Q_Count(Q_Handle* q);
// Empties the queue, passing each item to release (when given and the item is not null).
int Q_Clear(Q_Handle* q, Q_ReleaseFn release);
// Q_Clear and free. No thread may wait on the queue any more.
int Q_Delete(Q_Handle* q, Q_ReleaseFn release);

// The qx_ family: same queue, no waiting.
qx_Q_Handle* qx_Q_Create(const char* name, int capacity);
int qx_Q_Push(qx_Q_Handle* q, void* item);  // 1, or 0 when full
void* qx_Q_Pop(qx_Q_Handle* q);             // null when empty
int qx_Q_Count(qx_Q_Handle* q);
int qx_Q_Delete(qx_Q_Handle* q);  // items are not released
