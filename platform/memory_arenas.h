#pragma once

// How many heaps the C library keeps for the threads of the process. Each thread that
// allocates may get a heap of its own, which keeps what it freed; the status server's worker
// threads, building large JSON documents, would otherwise hold on to tens of MiB between them.
namespace platform {

void limitMemoryArenas(int arenas);

}  // namespace platform
