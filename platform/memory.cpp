// Global and local memory blocks (placeholder until the platform layer lands).
