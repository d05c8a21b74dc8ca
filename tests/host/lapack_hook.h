// Replaces LAPACK's dsyevd for modules loaded into the test process (the
// test executable exports it, so a module's reference binds to it), to make
// the n-th eigen-decomposition report a failure. Other calls, workspace
// queries included, go to the LAPACK the module itself links.
#pragma once

namespace lapackhook {

// The module whose LAPACK the real calls go to (already loaded); until
// then they go to the LAPACK this executable links.
void forwardTo(const char* modulePath);
// The n-th (0-based) decomposition from now on, workspace queries not
// counted, returns info without computing anything. -1 disarms.
void failDecompositionAt(long n, int info);
// Whether the armed failure has fired since failDecompositionAt.
bool fired();

}  // namespace lapackhook
