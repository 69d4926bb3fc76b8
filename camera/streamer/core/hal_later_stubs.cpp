// The bare sensor's image-processing entry points that the hardware layer
// calls; they stand in until the image-processing loops land (delete this
// file then).
int imgProc_Init() { return 0; }
void imgProc_ResetLoop() {}
