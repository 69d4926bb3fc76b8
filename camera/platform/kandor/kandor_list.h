// Ordered lists of pointers. Not locked: one thread at a time (the callers
// hold their own lock around a list they share). Items are the caller's.
#pragma once

struct LIST_Handle;

// Ordering: cmp(existing, item) > 0 means item belongs after existing. An item
// goes behind the last listed item (searching from the tail) that it belongs
// after, so a routine that answers 1 for equal keys keeps insertion order, and
// a null routine appends.
using LIST_CompareFn = int (*)(void* existing, void* item);
// Visit routine of LIST_Traverse: a negative result ends the walk.
using LIST_VisitFn = int (*)(void* item, void* arg);
using LIST_ReleaseFn = void (*)(void* item);

// A list holding at most max_count items (0: no bound). Null when out of memory.
LIST_Handle* LIST_Create(LIST_CompareFn cmp, int max_count);
// 1, or 0 when the list is full or null.
int LIST_Add(LIST_Handle* list, void* item);
// Calls visit(item, arg) for the items in list order; the routine must not add
// or remove items. Returns the number of items visited.
int LIST_Traverse(LIST_Handle* list, LIST_VisitFn visit, void* arg);
int LIST_Count(LIST_Handle* list);  // -1 for null
// Empties the list, passing each non-null item to release when given.
int LIST_Clear(LIST_Handle* list, LIST_ReleaseFn release);
// LIST_Clear and free.
int LIST_Delete(LIST_Handle* list, LIST_ReleaseFn release);
