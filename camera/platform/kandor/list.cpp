// LIST_ ordered pointer lists over std::list (stable iterators while visiting).
#include "kandor_list.h"

#include <cstddef>
#include <list>
#include <new>

// Keeps caller-owned pointers in the order set by a compare routine fixed at creation. Adding
// searches from the tail, and visiting walks from the head. Deleting clears first, so the release
// routine sees each non-null item before the handle goes.
struct LIST_Handle {
  LIST_CompareFn cmp = nullptr;
  size_t max_count = 0;
  std::list<void*> items;
};

LIST_Handle* LIST_Create(LIST_CompareFn cmp, int max_count) {
  auto* l = new (std::nothrow) LIST_Handle;
  if (!l) return nullptr;
  l->cmp = cmp;
  l->max_count = max_count > 0 ? static_cast<size_t>(max_count) : 0;
  return l;
}

int LIST_Add(LIST_Handle* l, void* item) {
  if (!l) return 0;
  if (l->max_count && l->items.size() >= l->max_count) return 0;
  auto pos = l->items.end();
  // With 10 and 30 listed in ascending order, adding 20 steps past 30 and stops behind 10. An
  // answer of 0 also steps, putting the item before its equal.
  if (l->cmp) {
    while (pos != l->items.begin() && l->cmp(*std::prev(pos), item) <= 0) --pos;
  }
  try {
    l->items.insert(pos, item);
  } catch (...) {
    return 0;
  }
  return 1;
}

int LIST_Traverse(LIST_Handle* l, LIST_VisitFn visit, void* arg) {
  if (!l || !visit) return 0;
  int n = 0;
  for (void* item : l->items) {
    ++n;
    if (visit(item, arg) < 0) break;
  }
  return n;
}

int LIST_Count(LIST_Handle* l) { return l ? static_cast<int>(l->items.size()) : -1; }

int LIST_Clear(LIST_Handle* l, LIST_ReleaseFn release) {
  if (!l) return 0;
  // Detached first, so the list is already empty while release runs.
  std::list<void*> old;
  old.swap(l->items);
  if (release)
    for (void* item : old)
      if (item) release(item);
  return 1;
}

int LIST_Delete(LIST_Handle* l, LIST_ReleaseFn release) {
  if (!l) return 0;
  LIST_Clear(l, release);
  delete l;
  return 1;
}
