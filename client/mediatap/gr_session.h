// GR sessions (internal): what the slot table's close needs of them.
#pragma once

struct SessionSlot;

// Ends the slot's GR client (no further sends, a waiting RecvGRMsg returns)
// and drops the slot's reference; null when the slot has none.
void GrCloseClient(SessionSlot& slot);
